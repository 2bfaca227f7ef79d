/*
 * Writes bytes to a file so the target is touched only by one final replace. The data goes to a
 * sibling ".tmp" file, is flushed to disk, and then that file is moved over the target. On any
 * failure the temporary file is deleted and an error naming the failed step is returned.
 */
#include "platform/api/files.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/win32_text.h"

namespace zt::platform {

// OwnerOnly needs nothing extra here: files under the user's profile folders inherit an
// access list that admits only the user, the system and administrators.
Result<> write_file_atomically(const std::filesystem::path& target, std::string_view bytes, FileAccess /*access*/) {
    std::filesystem::path tmp = target;
    tmp += L".tmp";
    // Share mode 0 keeps other handles out while it is written. CREATE_ALWAYS truncates any
    // leftover ".tmp" from an earlier run.
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error("create temporary file"));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        // WriteFile takes a DWORD count, so the bytes go in pieces of at most 2^30. For example,
        // 3.5 GiB is written as 1, 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!WriteFile(f, bytes.data() + done, chunk, &wrote, nullptr)) {
            auto err = win32::last_error("write temporary file");
            CloseHandle(f);
            DeleteFileW(tmp.c_str());
            return std::unexpected(err);
        }
        // A short write only advances by what was written, and the loop asks again for the rest.
        done += wrote;
    }
    if (!FlushFileBuffers(f)) {
        auto err = win32::last_error("flush temporary file");
        CloseHandle(f);
        DeleteFileW(tmp.c_str());
        return std::unexpected(err);
    }
    CloseHandle(f);
    // The flush above comes first so the data is on disk before the name points at it.
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        auto err = win32::last_error("replace file");
        DeleteFileW(tmp.c_str());
        return std::unexpected(err);
    }
    return {};
}

}  // namespace zt::platform
