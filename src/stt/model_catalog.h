#pragma once
// The five downloadable whisper models and the check whether one is on disk.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

struct ModelInfo {
    std::string_view file_name;
    std::string_view label;  // quality level shown to the user
    std::string_view size;   // display text
    std::string_view description;
    std::string url;  // {base}/resolve/main/{file_name}
};

// The repository every model is fetched from; ZORVIK_MODEL_BASE_URL replaces it
// (mirrors, tests). A trailing slash is ignored.
std::string model_base_url();

// In display order. Built on each call so a changed base address takes effect.
std::vector<ModelInfo> model_catalog();

std::optional<ModelInfo> model_by_file_name(std::string_view file_name);

// True when models_dir/file_name exists; a leftover ".part" never counts.
bool model_present(const std::filesystem::path& models_dir, const ModelInfo& model);

}  // namespace zt
