// The pages' rules that need no display: the deployment guide's text, API keys,
// the strength slider's round trip, local dates, the transcript panel's text and
// clear, and which history links may be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>

#include "app/page_actions.h"
#include "imgui_context.h"
#include "storage/api_key.h"
#include "storage/deployment_guide.h"
#include "ui/fonts.h"
#include "ui/history_page.h"
#include "ui/home_page.h"
#include "ui/settings_page.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace zt {
namespace {

// Counts matches of needle in hay, stepping one character past each match so overlapping matches
// count too: "aa" in "aaa" gives 2, and an empty hay gives 0. The tests use it to require that a
// line appears exactly once.
std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

TEST(DeploymentGuide, FillsTheAddressAndKeyIntoEnvAndHealthProbe) {
    struct Case {
        const char* name;
        std::string url, key;
        std::string want_url, want_key;
    };
    const std::vector<Case> cases = {
        {"blank address and key", "", "", "http://YOUR_SERVER_IP:8080", "put-own-api-token-in"},
        {"blanks only", "  \t ", "   ", "http://YOUR_SERVER_IP:8080", "put-own-api-token-in"},
        {"trailing slashes", "https://files.example.org//", "zorvik_0123", "https://files.example.org", "zorvik_0123"},
        {"surrounding blanks", "  http://203.0.113.5:8080/ ", " zorvik_abc ", "http://203.0.113.5:8080", "zorvik_abc"},
    };
    for (const GuideVariant variant : {GuideVariant::DebianUbuntu, GuideVariant::CentOs}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (variant == GuideVariant::CentOs ? " / CentOS" : " / Debian"));
            auto text = guide_text(variant, c.url, c.key);
            // ASSERT stops this case on a refusal, since every check below dereferences the text.
            ASSERT_TRUE(text.has_value()) << text.error().message();
            // The trailing "\n" makes the match cover the whole value, so an address left with a
            // slash or a blank would not count.
            EXPECT_EQ(count(*text, "PUBLIC_BASE_URL=" + c.want_url + "\n"), 1u) << *text;
            EXPECT_EQ(count(*text, "BREVANT_API_KEY=" + c.want_key + "\n"), 1u) << *text;
            // The probe's address is one shell word whatever it holds.
            EXPECT_EQ(count(*text, "curl '" + c.want_url + "/health'"), 1u) << *text;
            // The key goes only into the quoted here-document, nowhere else.
            EXPECT_EQ(count(*text, c.want_key), 1u);
            // A quoted delimiter keeps the shell from expanding $ or backquotes inside the env
            // block; exactly one such block is allowed.
            EXPECT_EQ(count(*text, "<<'ENV'"), 1u);
            // Each of the four numbered step headings appears once in either variant.
            for (const char* step : {"# 1. ", "# 2. ", "# 3. ", "# 4. "}) EXPECT_EQ(count(*text, step), 1u) << step;
            // Docker comes from its signed repository, never from a script piped into a shell.
            EXPECT_EQ(text->find("| sh"), std::string::npos);
            EXPECT_EQ(text->find("| bash"), std::string::npos);
            EXPECT_EQ(text->find("get-docker"), std::string::npos);
            EXPECT_NE(text->find("docker-compose-plugin"), std::string::npos);
        }
    }
    // Outside the loop, only the Debian text is checked for the apt keyring and ufw, and only the
    // CentOS text for firewall-cmd; "|| true" lets the ufw line succeed even when ufw fails.
    EXPECT_NE(guide_text(GuideVariant::DebianUbuntu, "", "")->find("signed-by=/etc/apt/keyrings/docker.asc"),
              std::string::npos);
    EXPECT_NE(guide_text(GuideVariant::DebianUbuntu, "", "")->find("sudo ufw allow 8080/tcp || true"),
              std::string::npos);
    EXPECT_NE(guide_text(GuideVariant::CentOs, "", "")->find("firewall-cmd --permanent --add-port=8080/tcp"),
              std::string::npos);
}

// The reverse-proxy variant uses neither value: the address and key never show up, and its text
// equals the one built from blanks.
TEST(DeploymentGuide, NginxVariantIsFixedAndTakesTwoGibibyteRecordings) {
    const std::string url = "http://198.51.100.7:8080", key = "zorvik_secretsecretsecret0000";
    auto text = guide_text(GuideVariant::NginxHttps, url, key);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("198.51.100.7"), std::string::npos);
    EXPECT_EQ(text->find(key), std::string::npos);
    EXPECT_EQ(*text, *guide_text(GuideVariant::NginxHttps, "", ""));
    // Refused values do not matter for it either.
    EXPECT_TRUE(guide_text(GuideVariant::NginxHttps, "http://a b", "k\"y").has_value());

    std::smatch m;
    // The size must be written as a number with a K, M or G suffix; ASSERT stops the test if the
    // directive is missing or written another way.
    ASSERT_TRUE(std::regex_search(*text, m, std::regex("client_max_body_size (\\d+)([KMG]);")));
    // For example, "client_max_body_size 3G;" gives 3 × 1073741824 bytes.
    const std::uint64_t unit = m[2] == "K" ? 1024ull : m[2] == "M" ? 1024ull * 1024 : 1024ull * 1024 * 1024;
    // 2ull << 30 is 2147483648, exactly 2 GiB; the limit must be strictly above it.
    EXPECT_GT(std::stoull(m[1]) * unit, 2ull << 30) << "the server takes 2 GiB videos plus the form around them";
    // Each forwarded header must be set. The blank after the name keeps "Host" from matching a
    // longer header name.
    for (const char* header : {"Host", "X-Real-IP", "X-Forwarded-For", "X-Forwarded-Proto"}) {
        EXPECT_NE(text->find(std::string("proxy_set_header ") + header + " "), std::string::npos) << header;
    }
}

// Each value holds a blank, a quote, a backquote, a tab or a line break, any of which could end a
// shell word or the here-document. Both shell variants must refuse it, and the message must begin
// with the name of the offending value.
TEST(DeploymentGuide, RefusesValuesThatWouldChangeTheCommands) {
    struct Case {
        const char* name;
        std::string url, key;
        const char* names;  // which value the refusal names
    };
    const std::vector<Case> cases = {
        {"blank inside the address", "http://1.2.3.4:8080 ; rm -rf ~", "zorvik_a", "Адрес"},
        {"quote in the address", "http://x'$(id)'", "zorvik_a", "Адрес"},
        {"line break in the address", "http://x\nENV\nreboot", "zorvik_a", "Адрес"},
        {"double quote in the key", "http://x", "ab\"cd", "API-ключ"},
        {"line break in the key", "http://x", "ab\nENV\nreboot", "API-ключ"},
        {"tab in the key", "http://x", "ab\tcd", "API-ключ"},
        {"backquote in the key", "http://x", "ab`id`", "API-ключ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const GuideVariant v : {GuideVariant::DebianUbuntu, GuideVariant::CentOs}) {
            auto text = guide_text(v, c.url, c.key);
            // A refusal returns no text at all, only the error.
            ASSERT_FALSE(text.has_value());
            EXPECT_TRUE(text.error().message().starts_with(c.names)) << text.error().message();
        }
    }
}

// A key is the prefix followed by exactly 24 lowercase hex digits.
TEST(ApiKey, FormatAndSource) {
    const std::regex format("zorvik_[0-9a-f]{24}");
    std::set<std::string> seen;
    // 64 draws in a row; each must match the format and, by the check below, all must differ.
    for (int i = 0; i < 64; ++i) {
        auto key = generate_api_key();
        ASSERT_TRUE(key.has_value()) << key.error().message();
        EXPECT_TRUE(std::regex_match(*key, format)) << *key;
        seen.insert(*key);
    }
    // Back to back, in the same clock tick: only a real random source tells them apart.
    EXPECT_EQ(seen.size(), 64u);
    // api_key_from_bytes writes each of the 12 bytes as two lowercase hex digits, in order: 0x0a
    // becomes "0a" and 0xff becomes "ff", giving 24 digits after the prefix. The expected string
    // is split only to keep the line short.
    EXPECT_EQ(api_key_from_bytes({0x00, 0x01, 0x0a, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x7f, 0x80}),
              "zorvik_00010aff102030405060"
              "7f80");
}

// strength_percent rounds to the nearest whole percent and floors at 0 but does not cap at 100
// (1.5 gives 150); strength_from_percent clamps back into 0..1. Traces: 0.758 → 76 → 0.76, 0.994 →
// 99 → 0.99, 0.004 → 0 → 0.
TEST(StrengthSlider, RoundTripsToWholePercent) {
    struct Case {
        float stored;
        int percent;
        float written;
    };
    const Case cases[] = {
        {0.758f, 76, 0.76f}, {0.75f, 75, 0.75f}, {0.0f, 0, 0.0f},   {-0.3f, 0, 0.0f},
        {1.0f, 100, 1.0f},   {1.5f, 150, 1.0f},  {0.004f, 0, 0.0f}, {0.994f, 99, 0.99f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ui::strength_percent(c.stored), c.percent);
        EXPECT_FLOAT_EQ(ui::strength_from_percent(ui::strength_percent(c.stored)), c.written);
    }
    // A NaN stored value gives 0 percent.
    EXPECT_EQ(ui::strength_percent(std::numeric_limits<float>::quiet_NaN()), 0);
}

// Showing the page once is what turns the stored strength into a whole percent.
TEST(SettingsPage, OneFrameRoundsTheStrengthAndLeavesTheRestAlone) {
    ui::test::ScopedImGui imgui;
    ui::load_fonts();
    ui::apply_theme();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {1060, 720};
    io.DeltaTime = 1.0f / 60;
    // With no ini file, the frame neither reads nor writes saved window state.
    io.IniFilename = nullptr;
    unsigned char* atlas = nullptr;
    int w = 0, h = 0;
    // Building the alpha atlas here lets NewFrame find the fonts already built; the pixels
    // themselves go unused.
    io.Fonts->GetTexDataAsAlpha8(&atlas, &w, &h);

    ui::SettingsValues v;
    v.ai_denoise_strength = 0.758f;
    v.server_url = " http://x/ ";
    // A copy taken before the frame, to compare against what the page changed.
    const ui::SettingsValues before = v;
    // The guide is built from the same values the page shows. The view holds only pointers, so v,
    // guide and hw must outlive the frame.
    const Result<std::string> guide = guide_text(GuideVariant::DebianUbuntu, v.server_url, v.api_key);
    HardwareInfo hw;
    ui::SettingsView view;
    view.values = &v;
    view.guide = &guide;
    view.hardware = &hw;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    const ui::SettingsResult r = ui::show_settings_page(view);
    ImGui::End();
    ImGui::Render();
    EXPECT_FLOAT_EQ(v.ai_denoise_strength, 0.76f);
    EXPECT_EQ(v.server_url, before.server_url);  // stored as typed
    // With no input during this frame, no button fires and no download is requested.
    EXPECT_FALSE(r.save || r.generate_key || r.run_benchmark || r.download.has_value());
}

// Sets TZ (null: removes it) and has the C runtime read it again.
void set_time_zone(const char* tz) {
#ifdef _WIN32
    // On Windows, an empty value is how the variable is removed.
    _putenv_s("TZ", tz != nullptr ? tz : "");
    _tzset();
#else
    if (tz != nullptr)
        setenv("TZ", tz, 1);
    else
        unsetenv("TZ");
    // tzset makes the C runtime read TZ again, so later local-time conversions use the new zone.
    tzset();
#endif
}

TEST(HistoryDates, LocalTimeOfTheMachine) {
    struct Case {
        const char* tz;
        const char* utc;
        const char* created;
        const char* expiry;
    };
    // POSIX TZ offsets count west as positive. "XYZ-3" is three hours ahead of UTC, so 21:30Z
    // shows as 00:30 the next day. "XYZ5" is five hours behind, so 03:59:59Z shows as 22:59 the
    // day before, with the seconds dropped rather than rounded.
    const Case cases[] = {
        // Zones named in the form both the POSIX and the Windows C runtime read.
        {"XYZ-3", "2026-03-01T21:30:00Z", "2026-03-02 00:30", "2026-03-02"},
        {"UTC0", "2026-03-01T21:30:00Z", "2026-03-01 21:30", "2026-03-01"},
        {"XYZ5", "2026-03-01T03:59:59Z", "2026-02-28 22:59", "2026-02-28"},
    };
    // The pointer from getenv may not survive setenv, so the old value is copied first; a null old
    // value means TZ is removed again at the end.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        set_time_zone(c.tz);
        // The parse result is dereferenced unchecked; these inputs are fixed times.
        const UtcTime t = *parse_rfc3339(c.utc);
        EXPECT_EQ(ui::history_created_text(t), c.created);
        EXPECT_EQ(ui::history_expiry_text(t), c.expiry);
    }
    set_time_zone(old ? saved.c_str() : nullptr);
}

// Times are in milliseconds: 61500 ms is 61 s, shown as [01:01]; 3725400 ms is 3725 s, shown as
// [62:05], with minutes not folded into hours. Lines are joined with "\n" and have no trailing
// newline; no entries give an empty string.
TEST(TranscriptPanel, ClipboardTextAndNumbers) {
    const std::vector<TranscriptEntry> entries = {{"Я", "Привет", 61'500}, {"Собеседник 2", "Hello", 3'725'400}};
    EXPECT_EQ(ui::transcript_clipboard_text(entries), "[01:01] Я: Привет\n[62:05] Собеседник 2: Hello");
    EXPECT_EQ(ui::transcript_clipboard_text({}), "");
    EXPECT_EQ(ui::minutes_seconds(3725), "62:05");
    EXPECT_EQ(ui::minutes_seconds(0), "00:00");
    // meter_fill maps a level to the share of the meter filled: 0.1 already gives half, and 0.7 a
    // full meter.
    EXPECT_FLOAT_EQ(ui::meter_fill(0.1f), 0.5f);
    EXPECT_FLOAT_EQ(ui::meter_fill(0.7f), 1.0f);
    // Duration keeps one decimal (12.34 → 12.3), and size is counted in units of 1048576 bytes:
    // 3407872 / 1048576 = 3.25.
    EXPECT_EQ(ui::finished_video_line(12.34, 3'407'872), "Длительность: 12.3 сек • Размер: 3.25 МБ");
}

// A clear hides what the panel shows; the run keeps every entry for its file,
// later entries of the same run show, and a new run shows from its start.
TEST(TranscriptPanel, ClearHidesButNeverEmptiesTheRun) {
    // A fresh state with the default config, its own worker channel and its own frame event queue.
    AppState state(AppConfig{}, make_channel<WorkerMessage>(), std::make_shared<FrameEventQueue>());
    // Pushes go straight into the run's shared entry list.
    auto push = [&](std::string text, std::uint64_t ms) { state.live.entries->push({"Я", std::move(text), ms}); };
    push("один", 1000);
    push("два", 2000);
    // The clear is given the snapshot the panel would be showing.
    LiveSnapshot live = snapshot_live(state);
    clear_transcript_panel(state.pages, live);
    EXPECT_TRUE(visible_entries(state.pages, snapshot_live(state)).empty());
    // The run's list still holds both entries.
    EXPECT_EQ(state.live.entries->size(), 2u);

    push("три", 3000);
    live = snapshot_live(state);
    ASSERT_EQ(visible_entries(state.pages, live).size(), 1u);
    EXPECT_EQ(visible_entries(state.pages, live)[0].text, "три");
    // The snapshot still carries all three entries; only visible_entries filters them.
    EXPECT_EQ(live.entries.size(), 3u);
    EXPECT_EQ(live.stream_info, "Готов к работе");  // a clear keeps the texts

    // Replacing the cells starts a new run. Its first entry shows even though its time, 500 ms, is
    // earlier than the cleared ones.
    state.live = LiveCells::idle();  // the next run's own cells
    push("новый", 500);
    EXPECT_EQ(visible_entries(state.pages, snapshot_live(state)).size(), 1u);
}

// Only http or https opens, in any letter case, with the scheme at the very start, something after
// "//" and no blank inside. Other schemes, bare paths and empty text do not open.
TEST(HistoryLinks, OnlyWebAddressesOpen) {
    struct Case {
        const char* link;
        bool opens;
    };
    const Case cases[] = {
        {"https://files.example.org/s/abc.png", true},
        {"http://203.0.113.5:8080/v/x.webm", true},
        {"HTTPS://EXAMPLE.ORG/a", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://host/share", false},
        {"/home/user/video.webm", false},
        {"https://", false},
        {"https://x.org/a b", false},
        {"-https://x.org", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_web_link(c.link), c.opens) << c.link;
}

}  // namespace
}  // namespace zt
