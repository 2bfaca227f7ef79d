#pragma once
// The UTF-8 / UTF-16 edge: the program's strings are UTF-8, Windows' wide calls take
// UTF-16. Also error texts for failed Windows calls.
#include <windows.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace zt::platform::win32 {

std::wstring to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

// The system's message for a GetLastError code or an HRESULT, with the code.
Error system_error(DWORD code);
Error hresult_error(HRESULT hr);
inline Error last_error(std::string step) { return system_error(GetLastError()).context(std::move(step)); }

}  // namespace zt::platform::win32
