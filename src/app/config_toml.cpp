/*
 * Converts between config.toml text and AppConfig without touching files. Parsing checks UTF-8,
 * lets toml++ build a table, then runs one small reader per key against a copy of the defaults; a
 * reader leaves its field alone when the key is absent and fails, naming the key, on a wrong type
 * or range. Writing goes through Writer, which escapes strings itself and emits top-level keys,
 * then [hotkeys], then one [[history]] table per entry.
 */
#include "app/config_toml.h"

#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "common/path_text.h"
#include "common/utf8.h"

namespace zt {
namespace {

using NodeView = toml::node_view<const toml::node>;

// The shared error form of the readers, e.g. "key 'record_fps': expected an integer".
Result<> wrong_type(std::string_view key, std::string_view expected) {
    return fail(fmt::format("key '{}': expected {}", key, expected));
}

Result<> read_string(const toml::table& t, std::string_view key, std::string& out) {
    auto node = t[key];
    // An absent key keeps the caller's value, which is how the defaults survive.
    if (!node) return {};
    auto v = node.value<std::string>();
    // A present key of another type, such as server_url = 5, fails instead of falling back.
    if (!node.is_string() || !v) return wrong_type(key, "a string");
    out = *v;
    return {};
}

Result<> read_path(const toml::table& t, std::string_view key, std::filesystem::path& out) {
    std::string s;
    // Presence is taken before reading because read_string leaves s untouched for an absent key;
    // without this check an absent key would overwrite the default path.
    bool present = static_cast<bool>(t[key]);
    if (auto r = read_string(t, key, s); !r) return r;
    if (present) out = path_from_utf8(s);
    return {};
}

Result<> read_bool(const toml::table& t, std::string_view key, bool& out) {
    auto node = t[key];
    if (!node) return {};
    if (!node.is_boolean()) return wrong_type(key, "true or false");
    out = *node.value<bool>();
    return {};
}

Result<> read_u32(const toml::table& t, std::string_view key, std::uint32_t& out) {
    auto node = t[key];
    if (!node) return {};
    if (!node.is_integer()) return wrong_type(key, "an integer");
    std::int64_t v = *node.value<std::int64_t>();
    // TOML integers are 64-bit, so values like -1 or 4294967296 are rejected here rather than
    // wrapped by the cast.
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return wrong_type(key, "an unsigned 32-bit integer");
    out = static_cast<std::uint32_t>(v);
    return {};
}

Result<> read_f32(const toml::table& t, std::string_view key, float& out) {
    auto node = t[key];
    if (!node) return {};
    float v = 0;
    if (node.is_floating_point()) {
        v = static_cast<float>(*node.value<double>());
    } else if (node.is_integer()) {
        // An integer is accepted as a number, so ai_denoise_strength = 1 reads as 1.0f.
        v = static_cast<float>(*node.value<std::int64_t>());
    } else {
        return wrong_type(key, "a number");
    }
    // TOML allows nan and inf, and 1e300 becomes inf as a float: none is a setting.
    if (!std::isfinite(v)) return wrong_type(key, "a finite number");
    out = v;
    return {};
}

template <typename E>
Result<> read_enum(const toml::table& t, std::string_view key, E& out, std::optional<E> (*from)(std::string_view)) {
    std::string s;
    bool present = static_cast<bool>(t[key]);
    if (auto r = read_string(t, key, s); !r) return r;
    // Same presence rule as read_path: an absent key must not reach the name lookup.
    if (!present) return {};
    auto v = from(s);
    if (!v) return fail(fmt::format("key '{}': unknown value \"{}\"", key, s));
    out = *v;
    return {};
}

// Has no presence check of its own; callers test for the key first, since created_at is required
// and expires_at is optional.
Result<UtcTime> read_time(const toml::table& t, std::string_view key) {
    std::string s;
    if (auto r = read_string(t, key, s); !r) return std::unexpected(r.error());
    auto v = parse_rfc3339(s);
    if (!v) return fail(fmt::format("key '{}': not an RFC 3339 date-time: \"{}\"", key, s));
    return *v;
}

Result<HistoryEntry> read_history_entry(const toml::table& t) {
    HistoryEntry e;
    for (const char* required : {"id", "kind", "created_at"}) {
        // Required keys are checked up front because read_string alone would keep the field's
        // default for an absent key and report success.
        if (!t.contains(required)) return fail(fmt::format("history entry without '{}'", required));
    }
    if (auto r = read_string(t, "id", e.id); !r) return std::unexpected(r.error());
    if (auto r = read_enum(t, "kind", e.kind, &media_kind_from); !r) return std::unexpected(r.error());
    if (t.contains("url")) {
        std::string s;
        if (auto r = read_string(t, "url", s); !r) return std::unexpected(r.error());
        e.url = s;
    }
    // Each pair points at the optional field to fill, so both paths share one loop and stay unset
    // when their key is absent.
    for (auto [key, slot] :
         {std::pair{"local_path", &e.local_path}, std::pair{"transcript_path", &e.transcript_path}}) {
        if (!t.contains(key)) continue;
        std::filesystem::path p;
        if (auto r = read_path(t, key, p); !r) return std::unexpected(r.error());
        *slot = p;
    }
    auto created = read_time(t, "created_at");
    if (!created) return std::unexpected(created.error());
    e.created_at = *created;
    if (t.contains("expires_at")) {
        auto expires = read_time(t, "expires_at");
        if (!expires) return std::unexpected(expires.error());
        e.expires_at = *expires;
    }
    return e;
}

Result<> read_hotkeys(const toml::table& root, HotkeysConfig& h) {
    auto node = root["hotkeys"];
    if (!node) return {};
    const toml::table* t = node.as_table();
    if (!t) return wrong_type("hotkeys", "a table");
    // Each binding is read on its own: a missing key keeps that slot's built-in binding, while a
    // non-string fails the whole config.
    for (auto [key, slot] : {std::pair{"screenshot_area", &h.screenshot_area},
                             std::pair{"screenshot_full", &h.screenshot_full}, std::pair{"video_area", &h.video_area},
                             std::pair{"video_full", &h.video_full}, std::pair{"transcribe", &h.transcribe}}) {
        if (auto r = read_string(*t, key, *slot); !r) return r;
    }
    return {};
}

Result<> read_history(const toml::table& root, std::vector<HistoryEntry>& out) {
    auto node = root["history"];
    if (!node) return {};
    const toml::array* arr = node.as_array();
    if (!arr) return wrong_type("history", "an array of tables");
    // A history array in the file replaces the defaults' list entirely, so an empty array gives an
    // empty list; an absent key keeps the defaults' list.
    out.clear();
    for (const auto& item : *arr) {
        const toml::table* t = item.as_table();
        // One non-table element or one bad entry fails the whole config instead of being skipped.
        if (!t) return wrong_type("history", "an array of tables");
        auto e = read_history_entry(*t);
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
    }
    return {};
}

// TOML basic string with the escapes the format requires.
Result<> append_quoted(std::string& out, std::string_view s) {
    // Validation comes first, so the loop below can pass every byte of 0x80 and up through
    // unchanged as part of a UTF-8 sequence.
    if (!is_valid_utf8(s)) return fail("text is not valid UTF-8");
    out.push_back('"');
    size_t plain_from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Only control bytes below 0x20, DEL, the quote and the backslash need escaping; each run
        // of other bytes is copied in one append starting at plain_from.
        if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) continue;
        out.append(s.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: out += fmt::format("\\u{:04X}", c);
        }
    }
    out.append(s.substr(plain_from));
    out.push_back('"');
    return {};
}

std::string float_text(float v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    // to_chars gives the shortest text that reads back as the same float, e.g. 0.75f as 0.75.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, end);
    // A whole value such as 2.0f prints as "2", which TOML reads as an integer, so ".0" is added;
    // text holding a point, an exponent or an n is left alone.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

class Writer {
public:
    Writer() { text_.reserve(4096); }
    Result<> string(std::string_view key, std::string_view value) {
        begin(key);
        if (auto r = append_quoted(text_, value); !r)
            return std::unexpected(r.error().context(fmt::format("key '{}'", key)));
        text_.push_back('\n');
        return {};
    }
    Result<> path(std::string_view key, const std::filesystem::path& p) { return string(key, utf8_from_path(p)); }
    // The value text is written as given, so callers may pass only text that is already a valid
    // TOML value, such as true or 20.
    void raw(std::string_view key, std::string_view value) {
        begin(key);
        text_.append(value).push_back('\n');
    }
    // The blank line before each header only separates the sections for someone reading the file.
    void header(std::string_view h) { text_.append("\n").append(h).push_back('\n'); }
    std::string take() { return std::move(text_); }

private:
    void begin(std::string_view key) { text_.append(key).append(" = "); }
    std::string text_;
};

}  // namespace

Result<AppConfig> parse_config_toml(std::string_view text, const AppConfig& defaults) {
    if (!is_valid_utf8(text)) return fail("config is not valid UTF-8");
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(fmt::format("TOML syntax error at line {}: {}", e.source().begin.line, e.description()));
    }
    AppConfig c = defaults;
    // Every reader in the list runs and writes its field into c; the loop below then reports the
    // first failure in list order.
    Result<> steps[] = {
        read_string(root, "server_url", c.server_url),
        read_string(root, "api_key", c.api_key),
        read_path(root, "save_videos_dir", c.save_videos_dir),
        read_path(root, "models_dir", c.models_dir),
        read_bool(root, "auto_copy_link", c.auto_copy_link),
        read_u32(root, "record_fps", c.record_fps),
        read_bool(root, "capture_microphone", c.capture_microphone),
        read_bool(root, "ai_denoise_mic", c.ai_denoise_mic),
        read_f32(root, "ai_denoise_strength", c.ai_denoise_strength),
        read_bool(root, "capture_system_audio", c.capture_system_audio),
        read_bool(root, "enable_live_transcription", c.enable_live_transcription),
        read_bool(root, "multi_speaker_diarization", c.multi_speaker_diarization),
        read_enum(root, "compute_preference", c.compute_preference, &compute_preference_from),
        read_string(root, "selected_model", c.selected_model),
        read_enum(root, "whisper_language", c.whisper_language, &whisper_language_from),
        read_hotkeys(root, c.hotkeys),
        read_history(root, c.history),
    };
    for (auto& r : steps) {
        if (!r) return std::unexpected(r.error());
    }
    // The value is read into a local so the optional is set only when the value is valid; an
    // absent key keeps what the defaults held.
    if (root.contains("selected_gpu_index")) {
        std::uint32_t gpu = 0;
        if (auto r = read_u32(root, "selected_gpu_index", gpu); !r) return std::unexpected(r.error());
        c.selected_gpu_index = gpu;
    }
    return c;
}

Result<std::string> serialize_config_toml(const AppConfig& c) {
    Writer w;
    auto b = [](bool v) { return v ? "true" : "false"; };
    // String values can fail on invalid UTF-8, so the four strings taken from the record are
    // gathered and checked together.
    Result<> steps[] = {
        w.string("server_url", c.server_url),
        w.string("api_key", c.api_key),
        w.path("save_videos_dir", c.save_videos_dir),
        w.path("models_dir", c.models_dir),
    };
    for (auto& r : steps) {
        if (!r) return std::unexpected(r.error());
    }
    // Booleans, numbers and the float are written raw because their text is produced here and
    // needs no escaping.
    w.raw("auto_copy_link", b(c.auto_copy_link));
    w.raw("record_fps", std::to_string(c.record_fps));
    w.raw("capture_microphone", b(c.capture_microphone));
    w.raw("ai_denoise_mic", b(c.ai_denoise_mic));
    w.raw("ai_denoise_strength", float_text(c.ai_denoise_strength));
    w.raw("capture_system_audio", b(c.capture_system_audio));
    w.raw("enable_live_transcription", b(c.enable_live_transcription));
    w.raw("multi_speaker_diarization", b(c.multi_speaker_diarization));
    (void)w.string("compute_preference", to_string(c.compute_preference));
    // An unset index writes no key, so parsing the file back with default_config's values leaves
    // it unset.
    if (c.selected_gpu_index) w.raw("selected_gpu_index", std::to_string(*c.selected_gpu_index));
    if (auto r = w.string("selected_model", c.selected_model); !r) return std::unexpected(r.error());
    (void)w.string("whisper_language", to_string(c.whisper_language));

    // Every top-level key must be written before this header, because TOML puts each key that
    // follows a header into that table.
    w.header("[hotkeys]");
    for (auto [key, value] :
         {std::pair{"screenshot_area", &c.hotkeys.screenshot_area},
          std::pair{"screenshot_full", &c.hotkeys.screenshot_full}, std::pair{"video_area", &c.hotkeys.video_area},
          std::pair{"video_full", &c.hotkeys.video_full}, std::pair{"transcribe", &c.hotkeys.transcribe}}) {
        if (auto r = w.string(key, *value); !r) return std::unexpected(r.error());
    }

    for (const auto& e : c.history) {
        // Each [[history]] header opens a new array element, whose keys follow until the next
        // header; the kind text from to_string(MediaKind) is plain lowercase, so its write result
        // is dropped.
        w.header("[[history]]");
        if (auto r = w.string("id", e.id); !r) return std::unexpected(r.error());
        (void)w.string("kind", to_string(e.kind));
        if (e.url) {
            if (auto r = w.string("url", *e.url); !r) return std::unexpected(r.error());
        }
        if (e.local_path) {
            if (auto r = w.path("local_path", *e.local_path); !r) return std::unexpected(r.error());
        }
        if (e.transcript_path) {
            if (auto r = w.path("transcript_path", *e.transcript_path); !r) return std::unexpected(r.error());
        }
        (void)w.string("created_at", format_rfc3339_utc(e.created_at));
        if (e.expires_at) (void)w.string("expires_at", format_rfc3339_utc(*e.expires_at));
    }
    return w.take();
}

}  // namespace zt
