#pragma once
// Start-up check that the chosen recognition model file is there.
#include <filesystem>
#include <optional>
#include <string>

namespace zt {

// The model file name to use. Keeps `selected_model` when models_dir/selected_model
// exists or the folder cannot be listed; otherwise the first regular file in
// listing order whose extension is exactly "bin"; otherwise `recommended_model`
// (or, while no recommendation exists, the old name).
std::string check_model_file(const std::filesystem::path& models_dir, const std::string& selected_model,
                             const std::optional<std::string>& recommended_model);

}  // namespace zt
