#pragma once
// The one bitmap layout our GDI code reads and writes: 32 bits per pixel, BGRA in
// memory, rows top-down like every picture elsewhere in the program.
#include <windows.h>

namespace zt::platform {

inline BITMAPINFO top_down_bgra_info(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

}  // namespace zt::platform
