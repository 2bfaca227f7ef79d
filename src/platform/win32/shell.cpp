#include "platform/api/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <fmt/format.h>

#include "platform/win32/win32_text.h"

namespace zt::platform {

Result<> open_with_default_program(const std::string& path_or_link) {
    const std::wstring target = win32::to_utf16(path_or_link);
    // COM must be usable on this thread for some shell handlers; an apartment already
    // set up by the caller is fine too.
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto r =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(co)) CoUninitialize();
    // Values up to 32 are error codes.
    if (r <= 32)
        return std::unexpected(win32::system_error(static_cast<DWORD>(r == 0 ? ERROR_OUTOFMEMORY : GetLastError()))
                                   .context(fmt::format("open {}", path_or_link)));
    return {};
}

}  // namespace zt::platform
