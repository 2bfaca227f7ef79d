#pragma once
// Where and in which language speech is recognised: settings the engine and the
// configuration file share.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zt {

enum class ComputePreference : std::uint8_t { Auto, Gpu, Cpu };
enum class WhisperLanguage : std::uint8_t { Auto, Russian, English };

// The names written in the configuration file ("Auto", "Gpu", "Russian", ...).
std::string_view to_string(ComputePreference v);
std::string_view to_string(WhisperLanguage v);
std::optional<ComputePreference> compute_preference_from(std::string_view s);
std::optional<WhisperLanguage> whisper_language_from(std::string_view s);

}  // namespace zt
