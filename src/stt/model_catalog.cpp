/*
 * Builds the list of downloadable models from a fixed table and gives each a download address
 * under a base that an environment variable can replace. The base is read again on every lookup,
 * so the table itself holds no addresses.
 */
#include "stt/model_catalog.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace zt {
namespace {

constexpr std::string_view kDefaultBase = "https://huggingface.co/ggerganov/whisper.cpp";

struct Entry {
    std::string_view file_name, label, size, description;
};

// The table order is the display order of model_catalog; file names must be unique, as
// model_by_file_name returns the first match.
constexpr std::array<Entry, 5> kEntries{{
    {"ggml-tiny-q5_1.bin", "Слабая", "32 МБ", "Максимальная скорость для слабого CPU"},
    {"ggml-base-q5_1.bin", "Средняя", "60 МБ", "Быстрая работа на CPU, базовое качество"},
    {"ggml-small-q5_1.bin", "Оптимальная", "190 МБ", "Баланс скорости и точности для CPU и GPU"},
    {"ggml-medium-q5_0.bin", "Точная", "539 МБ", "Высокая точность русской и английской речи"},
    {"ggml-large-v3-turbo-q5_0.bin", "Максимальная", "574 МБ", "Лучшее качество распознавания, рекомендуется для GPU"},
}};

ModelInfo make_info(const Entry& e, const std::string& base) {
    // With base B the url is B/resolve/main/ggml-base-q5_1.bin. The string_view fields point into
    // this static table, so they stay valid after the call.
    return ModelInfo{e.file_name, e.label, e.size, e.description, fmt::format("{}/resolve/main/{}", base, e.file_name)};
}

}  // namespace

std::string model_base_url() {
    std::string base(kDefaultBase);
    // An empty variable counts as unset.
    if (const char* env = std::getenv("ZORVIK_MODEL_BASE_URL"); env && *env) base = env;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

std::vector<ModelInfo> model_catalog() {
    const std::string base = model_base_url();
    std::vector<ModelInfo> out;
    out.reserve(kEntries.size());
    for (const Entry& e : kEntries) out.push_back(make_info(e, base));
    return out;
}

std::optional<ModelInfo> model_by_file_name(std::string_view file_name) {
    for (const Entry& e : kEntries) {
        if (e.file_name == file_name) return make_info(e, model_base_url());
    }
    return std::nullopt;
}

bool model_present(const std::filesystem::path& models_dir, const ModelInfo& model) {
    std::error_code ec;
    // The error_code overload turns any filesystem error into "not present" instead of an
    // exception.
    return std::filesystem::exists(models_dir / model.file_name, ec);
}

}  // namespace zt
