#pragma once
// Windows icons from the program's RGBA pictures (tray, window and clipboard use them).
#include <windows.h>

#include "common/image.h"

namespace zt::platform::win32 {

// A 32-bit icon with its alpha channel; null when GDI refuses. The caller destroys it
// with DestroyIcon.
HICON icon_from_rgba(const Image& picture);

}  // namespace zt::platform::win32
