/*
 * Chooses the model file name at start-up. It keeps the selected name if that file exists,
 * otherwise takes the first ".bin" regular file found in the models folder, and otherwise falls
 * back to the recommendation. An error while checking or listing keeps the selected name.
 */
#include "app/model_check.h"

#include <system_error>

#include "common/path_text.h"

namespace zt {

std::string check_model_file(const std::filesystem::path& models_dir, const std::string& selected_model,
                             const std::optional<std::string>& recommended_model) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An error from `exists` also keeps the selected name, as if the file were there.
    if (fs::exists(models_dir / path_from_utf8(selected_model), ec) || ec) return selected_model;

    fs::directory_iterator it(models_dir, ec);
    if (ec) return selected_model;
    // The non-throwing `increment` turns a failure partway through the listing into keeping the
    // selected name.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return selected_model;
        const fs::path name = it->path().filename();
        // A folder called "x.bin" is no model; std::filesystem also gives ".bin" no extension.
        if (name.extension() == ".bin" && it->is_regular_file(ec)) return utf8_from_path(name);
    }
    // Reached only when the whole listing holds no ".bin" regular file.
    return recommended_model.value_or(selected_model);
}

}  // namespace zt
