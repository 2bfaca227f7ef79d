/*
 * Looks up the user's roaming app-data, local app-data and Videos folders through the shell's
 * known-folder API. Each lookup gives nullopt when the call fails or the path comes back empty.
 */
#include "platform/api/folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace zt::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<std::filesystem::path> out;
    // An empty string counts as no folder, the same as a failed call.
    if (SUCCEEDED(hr) && raw && *raw) out = std::filesystem::path(raw);
    CoTaskMemFree(raw);  // also when the call failed: it may still have allocated
    return out;
}

}  // namespace

std::optional<std::filesystem::path> roaming_config_dir() { return known_folder(FOLDERID_RoamingAppData); }
std::optional<std::filesystem::path> local_data_dir() { return known_folder(FOLDERID_LocalAppData); }
std::optional<std::filesystem::path> videos_dir() { return known_folder(FOLDERID_Videos); }

}  // namespace zt::platform
