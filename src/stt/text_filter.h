#pragma once
// The pure steps around one whisper decode: preparing the samples, joining the
// decoded segments and throwing away what whisper invents on silence or music.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

inline constexpr float kSilencePeak = 0.003f;
inline constexpr std::size_t kPaddingSamples = 4000;  // 250 ms at 16 kHz

// Gain for a segment with this peak: quiet speech is raised towards 0.35, at most 6x.
float segment_gain(float peak);

// Padded, amplified decoder input; nothing when the segment is silent (peak < 0.003).
std::optional<std::vector<float>> prepare_segment_input(std::span<const float> samples);

// Trims each text, skips empty ones, invalid UTF-8 and a repeat of the text kept just
// before, and joins the rest with single blanks.
std::string join_segment_texts(std::span<const std::string_view> texts);

// Lower-cases ASCII and Cyrillic letters; other text is copied as is.
std::string lower_case_utf8(std::string_view s);

// Phrases whisper produces on silence or music (subtitle credits, "[музыка]").
bool is_hallucination(std::string_view text);

}  // namespace zt
