#include "app/config_types.h"

#include <array>
#include <utility>

namespace zt {
namespace {

template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view s) {
    for (const auto& [value, name] : table) {
        if (name == s) return value;
    }
    return std::nullopt;
}

template <typename E, std::size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& table, E v) {
    for (const auto& [value, name] : table) {
        if (value == v) return name;
    }
    return table[0].second;
}

constexpr std::array<std::pair<ComputePreference, std::string_view>, 3> kCompute{
    {{ComputePreference::Auto, "Auto"}, {ComputePreference::Gpu, "Gpu"}, {ComputePreference::Cpu, "Cpu"}}};
constexpr std::array<std::pair<WhisperLanguage, std::string_view>, 3> kLanguage{
    {{WhisperLanguage::Auto, "Auto"}, {WhisperLanguage::Russian, "Russian"}, {WhisperLanguage::English, "English"}}};
constexpr std::array<std::pair<MediaKind, std::string_view>, 2> kMedia{
    {{MediaKind::Screenshot, "screenshot"}, {MediaKind::Video, "video"}}};

}  // namespace

std::string_view to_string(ComputePreference v) { return name_of(kCompute, v); }
std::string_view to_string(WhisperLanguage v) { return name_of(kLanguage, v); }
std::string_view to_string(MediaKind v) { return name_of(kMedia, v); }
std::optional<ComputePreference> compute_preference_from(std::string_view s) { return lookup(kCompute, s); }
std::optional<WhisperLanguage> whisper_language_from(std::string_view s) { return lookup(kLanguage, s); }
std::optional<MediaKind> media_kind_from(std::string_view s) { return lookup(kMedia, s); }

}  // namespace zt
