/*
 * Converts the two recognition enums to the names used in the configuration file and back, each
 * through one table of value-name pairs.
 */
#include "common/recognition_settings.h"

#include <array>
#include <utility>

namespace zt {
namespace {

// to_string indexes these tables by the enum's numeric value, so each entry must sit at its
// enumerator's position: Auto first, then Gpu, then Cpu.
constexpr std::array<std::pair<ComputePreference, std::string_view>, 3> kCompute{
    {{ComputePreference::Auto, "Auto"}, {ComputePreference::Gpu, "Gpu"}, {ComputePreference::Cpu, "Cpu"}}};
constexpr std::array<std::pair<WhisperLanguage, std::string_view>, 3> kLanguage{
    {{WhisperLanguage::Auto, "Auto"}, {WhisperLanguage::Russian, "Russian"}, {WhisperLanguage::English, "English"}}};

}  // namespace

std::string_view to_string(ComputePreference v) { return kCompute[static_cast<std::size_t>(v)].second; }
std::string_view to_string(WhisperLanguage v) { return kLanguage[static_cast<std::size_t>(v)].second; }

// An exact, case-sensitive match against the table names, so "gpu" or "GPU" gives nothing.
std::optional<ComputePreference> compute_preference_from(std::string_view s) {
    for (const auto& [value, name] : kCompute) {
        if (name == s) return value;
    }
    return std::nullopt;
}

std::optional<WhisperLanguage> whisper_language_from(std::string_view s) {
    for (const auto& [value, name] : kLanguage) {
        if (name == s) return value;
    }
    return std::nullopt;
}

}  // namespace zt
