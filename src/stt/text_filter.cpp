/*
 * Pure helpers around one decode. prepare_segment_input rejects silent segments, amplifies quiet
 * ones and pads both ends with silence. join_segment_texts trims the decoded segment texts, drops
 * empty ones and repeats, and joins the rest. is_hallucination lower-cases the joined text with
 * lower_case_utf8, then matches it against fixed phrases, so the match ignores the case of ASCII
 * and Cyrillic letters.
 */
#include "stt/text_filter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/utf8.h"

namespace zt {
namespace {

// Returns an empty view for all-whitespace input. Otherwise the result is a view into s, which
// must outlive it.
std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace

// A peak of 0.1 gets 3.5x; a peak of 0.01 would get 35x, capped to 6x. prepare_segment_input only
// calls this with a peak of at least kSilencePeak, so there is no division by zero.
float segment_gain(float peak) {
    if (peak >= 0.25f) return 1.0f;
    return std::min(0.35f / peak, 6.0f);
}

std::optional<std::vector<float>> prepare_segment_input(std::span<const float> samples) {
    float peak = 0.0f;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    // Segments whose largest absolute sample is below kSilencePeak are never decoded.
    if (!(peak >= kSilencePeak)) return std::nullopt;
    const float g = segment_gain(peak);
    // kPaddingSamples zeros stay at each end. The clamp keeps amplified samples within -1 to 1.
    std::vector<float> out(samples.size() + 2 * kPaddingSamples, 0.0f);
    std::ranges::transform(samples, out.begin() + kPaddingSamples,
                           [g](float x) { return std::clamp(x * g, -1.0f, 1.0f); });
    return out;
}

std::string join_segment_texts(std::span<const std::string_view> texts) {
    std::string out;
    std::string_view previous;
    bool have_previous = false;
    for (std::string_view raw : texts) {
        if (!is_valid_utf8(raw)) continue;
        const std::string_view t = trim(raw);
        // Only the text kept just before is compared: "a", "a", "b", "a" joins to "a b a".
        if (t.empty() || (have_previous && t == previous)) continue;
        if (!out.empty()) out += ' ';
        out += t;
        previous = t;
        have_previous = true;
    }
    return std::string(trim(out));
}

std::string lower_case_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // ASCII capitals move to lower case by adding 32.
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        // Two-byte sequences cover Cyrillic; anything else is copied unchanged.
        if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            char32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            // Shifts capitals to their lower-case code points, for example U+0410 to U+0430 and
            // U+0401 to U+0451.
            if (cp >= 0x0410 && cp <= 0x042F)
                cp += 0x20;  // А..Я
            else if (cp >= 0x0400 && cp <= 0x040F)
                cp += 0x50;  // Ѐ..Џ, Ё among them
            append_utf8(out, cp);
            i += 2;
            continue;
        }
        // Lead bytes of longer sequences and stray continuation bytes are copied one byte at a
        // time, unchanged.
        out += s[i];
        ++i;
    }
    return out;
}

bool is_hallucination(std::string_view text) {
    static constexpr std::array<std::string_view, 5> kContained{"dimatorzok", "субтитры", "редактор субтитров",
                                                                "продолжение следует", "спасибо за просмотр"};
    static constexpr std::array<std::string_view, 3> kWhole{"(музыка)", "[музыка]", "[blank_audio]"};
    // Both phrase lists are in lower case and are compared with the lower-cased text. kContained
    // matches anywhere in the text; kWhole must equal the whole text.
    const std::string lower = lower_case_utf8(text);
    if (std::ranges::any_of(kContained, [&](std::string_view p) { return lower.find(p) != std::string::npos; })) {
        return true;
    }
    return std::ranges::find(kWhole, std::string_view(lower)) != kWhole.end();
}

}  // namespace zt
