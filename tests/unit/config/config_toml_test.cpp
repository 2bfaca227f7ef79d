/*
 * Checks that serialize_config_toml and parse_config_toml agree with each other. A full AppConfig
 * is written to TOML text, read back over the same base defaults, and must compare equal. The
 * tests also check exact text for timestamps and floats, key order, and that absent optionals are
 * left out. Missing keys keep the defaults that parse_config_toml is given, while any malformed
 * value rejects the whole file. Writing fails when a path is not valid Unicode.
 */
#include "app/config_toml.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zt {
namespace {

using namespace std::chrono;

// Sets the two path fields that the parser receives as its defaults. Each test compares against
// base(), so a key that was never read shows up as the base value.
AppConfig base() {
    AppConfig c;
    c.save_videos_dir = "/home/u/Videos/Zorvik_Tavolin";
    c.models_dir = "/home/u/.local/share/Zorvik/Zorvik_Tavolin/data/models";
    return c;
}

// Builds a UTC time at 09:15:02 on the given date, plus an optional extra. For example, at(2026,
// 3, 1, 250ms) must be written as 2026-03-01T09:15:02.250Z, while at(2026, 3, 4) has no fraction
// and is written with none.
UtcTime at(int y, unsigned mo, unsigned d, nanoseconds extra = {}) {
    return UtcTime{sys_days{year{y} / mo / d} + hours{9} + minutes{15} + seconds{2} + extra};
}

TEST(ConfigToml, FullRecordRoundTrips) {
    AppConfig c = base();
    c.server_url = "https://files.example.org/";
    // The quote, backslash, newline and tab make the round trip exercise string escaping, not just
    // plain text.
    c.api_key = "k\"ey\\with\nodd\tchars";
    c.auto_copy_link = false;
    c.record_fps = 30;
    // 0.1f is not exactly 0.1, yet the check below requires the text 0.1. The float must therefore
    // be written without its widened double digits and still read back equal.
    c.ai_denoise_strength = 0.1f;
    c.compute_preference = ComputePreference::Gpu;
    c.selected_gpu_index = 2;
    c.whisper_language = WhisperLanguage::Russian;
    c.hotkeys.transcribe = "F9";
    // One history entry with every optional present and one with none, so both branches of each
    // optional key are round-tripped.
    c.history.push_back({"abc", MediaKind::Video, "https://x/v/abc.webm", "/v/video.webm", "/v/video_transcript.txt",
                         at(2026, 3, 1, 250ms), at(2026, 3, 4)});
    c.history.push_back(
        {"local-1", MediaKind::Screenshot, std::nullopt, std::nullopt, std::nullopt, at(2026, 2, 1), std::nullopt});
    auto text = serialize_config_toml(c);
    ASSERT_TRUE(text) << text.error().chain();
    // base() must be passed again, because the comparison also covers fields the text might leave
    // out.
    auto back = parse_config_toml(*text, base());
    ASSERT_TRUE(back) << back.error().chain() << "\n" << *text;
    EXPECT_EQ(*back, c);
    // The fractional .250 appears only when the time has sub-second parts, as the expires_at check
    // on the next line shows.
    EXPECT_NE(text->find("created_at = \"2026-03-01T09:15:02.250Z\""), std::string::npos);
    EXPECT_NE(text->find("expires_at = \"2026-03-04T09:15:02Z\""), std::string::npos);
    EXPECT_NE(text->find("ai_denoise_strength = 0.1\n"), std::string::npos);
}

TEST(ConfigToml, KeysAreWrittenInRecordOrder) {
    AppConfig c = base();
    // Setting the optional index makes it be written at all. The literal 0 below also checks that
    // a zero value is not dropped.
    c.selected_gpu_index = 0;
    c.history.push_back({"id1", MediaKind::Screenshot, "u", "p", "t", at(2026, 1, 1), at(2026, 1, 31)});
    auto text = serialize_config_toml(c);
    ASSERT_TRUE(text);
    size_t last = 0;
    for (const char* key : {"server_url =",
                            "api_key =",
                            "save_videos_dir =",
                            "models_dir =",
                            "auto_copy_link =",
                            "record_fps =",
                            "capture_microphone =",
                            "ai_denoise_mic =",
                            "ai_denoise_strength =",
                            "capture_system_audio =",
                            "enable_live_transcription =",
                            "multi_speaker_diarization =",
                            "compute_preference =",
                            "selected_gpu_index = 0",
                            "selected_model =",
                            "whisper_language =",
                            "[hotkeys]",
                            "screenshot_area =",
                            "screenshot_full =",
                            "video_area =",
                            "video_full =",
                            "transcribe =",
                            "[[history]]",
                            "id =",
                            "kind = \"screenshot\"",
                            "url =",
                            "local_path =",
                            "transcript_path =",
                            "created_at =",
                            "expires_at ="}) {
        // Each search starts at the previous match, so a key written before its predecessor is not
        // found and the assertion fails.
        size_t pos = text->find(key, last);
        ASSERT_NE(pos, std::string::npos) << key << " missing or out of order in\n" << *text;
        last = pos;
    }
}

TEST(ConfigToml, AbsentOptionalsAreNotWritten) {
    AppConfig c = base();
    c.history.push_back(
        {"id1", MediaKind::Video, std::nullopt, std::nullopt, std::nullopt, at(2026, 1, 1), std::nullopt});
    auto text = serialize_config_toml(c);
    ASSERT_TRUE(text);
    // The leading newline stops the search from matching the tail of server_url =, so only a
    // history url key counts.
    for (const char* key : {"selected_gpu_index", "\nurl =", "local_path", "transcript_path", "expires_at"}) {
        EXPECT_EQ(text->find(key), std::string::npos) << key;
    }
}

// Each text is parsed over base(). Fields the text does not name must keep base() values or the
// AppConfig defaults.
TEST(ConfigToml, MissingKeysTakeDefaults) {
    struct Case {
        const char* text;
        void (*check)(const AppConfig&);
    };
    const Case cases[] = {
        {"record_fps = 30\n",
         [](const AppConfig& c) {
             AppConfig expected = base();
             expected.record_fps = 30;
             EXPECT_EQ(c, expected);
         }},
        {"[hotkeys]\ntranscribe = \"F9\"\n",
         [](const AppConfig& c) {
             EXPECT_EQ(c.hotkeys.transcribe, "F9");
             EXPECT_EQ(c.hotkeys.screenshot_area, "Ctrl+Shift+S");
             EXPECT_EQ(c.hotkeys.video_full, "Ctrl+Shift+V");
         }},
        {"unknown_key = 5\n[other]\nx = 1\n", [](const AppConfig& c) { EXPECT_EQ(c, base()); }},
        {"ai_denoise_strength = 1\nselected_gpu_index = 3\n",
         [](const AppConfig& c) {
             EXPECT_EQ(c.ai_denoise_strength, 1.0f);
             EXPECT_EQ(c.selected_gpu_index, 3u);
         }},
        {"", [](const AppConfig& c) { EXPECT_EQ(c, base()); }},
    };
    for (const auto& c : cases) {
        auto parsed = parse_config_toml(c.text, base());
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().chain();
        c.check(*parsed);
    }
}

// Any one bad value makes parse_config_toml fail as a whole; the bad key is not skipped with a
// default. The range cases show that record_fps must fit an unsigned 32-bit value: both -1 and
// 2^32 fail. 1e300 is a finite double but overflows float. History entries need id, kind and
// created_at. The kind must be a known name, and created_at must be a quoted string, not a TOML
// datetime.
TEST(ConfigToml, BadContentFailsTheWholeFile) {
    const char* cases[] = {
        "record_fps = \n",              // syntax
        "record_fps = \"fast\"\n",      // wrong type
        "record_fps = -1\n",            // out of range
        "record_fps = 4294967296\n",    // out of range
        "auto_copy_link = 1\n",         // wrong type
        "ai_denoise_strength = nan\n",  // not a finite number
        "ai_denoise_strength = -nan\n",
        "ai_denoise_strength = inf\n",
        "ai_denoise_strength = -inf\n",
        "ai_denoise_strength = 1e300\n",                // inf once a float
        "ai_denoise_strength = \"0.5\"\n",              // wrong type
        "compute_preference = \"Turbo\"\n",             // unknown enum
        "whisper_language = \"auto\"\n",                // names are case-sensitive
        "hotkeys = 5\n",                                // not a table
        "[hotkeys]\nvideo_area = 7\n",                  // wrong type inside table
        "[[history]]\nid = \"a\"\nkind = \"video\"\n",  // no created_at
        "[[history]]\nkind = \"video\"\ncreated_at = \"2026-01-01T00:00:00Z\"\n",
        "[[history]]\nid = \"a\"\nkind = \"audio\"\ncreated_at = \"2026-01-01T00:00:00Z\"\n",
        "[[history]]\nid = \"a\"\nkind = \"video\"\ncreated_at = \"yesterday\"\n",
        "[[history]]\nid = \"a\"\nkind = \"video\"\ncreated_at = 2026-01-01T00:00:00Z\n",  // not a string
        "history = [1, 2]\n",
        "server_url = \"\xff\xfe\"\n",  // not UTF-8
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parse_config_toml(text, base())) << text;
    }
}

// Bytes that are not UTF-8 in a path make serialization fail instead of writing altered text.
TEST(ConfigToml, PathThatIsNotUnicodeCannotBeWritten) {
    AppConfig c = base();
    c.models_dir = std::filesystem::path("/tmp/\xff\xfe");
    EXPECT_FALSE(serialize_config_toml(c));
}

}  // namespace
}  // namespace zt
