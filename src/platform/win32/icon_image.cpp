/*
 * Builds a Windows icon from an RGBA picture. The pixels are copied into a 32-bit top-down DIB
 * section in BGRA order, paired with an all-zero monochrome mask, and joined by
 * CreateIconIndirect. Both bitmaps are then deleted, since the icon keeps its own copies.
 */
#include "platform/win32/icon_image.h"

#include <vector>

namespace zt::platform::win32 {

HICON icon_from_rgba(const Image& picture) {
    const std::vector<std::uint8_t>& rgba = picture.rgba;
    // The picture needs at least width*height*4 bytes; a 16×16 picture needs 1024. Zero sizes or
    // shorter buffers give null.
    if (picture.width == 0 || picture.height == 0 || rgba.size() < std::size_t{picture.width} * picture.height * 4)
        return nullptr;
    const int width = static_cast<int>(picture.width), height = static_cast<int>(picture.height);
    BITMAPV5HEADER h{};
    h.bV5Size = sizeof(h);
    h.bV5Width = width;
    h.bV5Height = -height;  // rows top-down
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_BITFIELDS;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour || !bits) {
        if (colour) DeleteObject(colour);
        return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    // Each pixel's bytes r,g,b,a are stored as b,g,r,a, which is what the masks above describe in
    // memory.
    for (std::size_t i = 0; i < std::size_t{picture.width} * picture.height; ++i) {
        out[i * 4 + 0] = rgba[i * 4 + 2];
        out[i * 4 + 1] = rgba[i * 4 + 1];
        out[i * 4 + 2] = rgba[i * 4 + 0];
        out[i * 4 + 3] = rgba[i * 4 + 3];
    }
    // With a 32-bit colour bitmap the alpha channel decides; the mask only has to exist.
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>((width + 15) / 16 * 2) * height, 0);
    // Mask rows are padded to 16-bit words, (width+15)/16*2 bytes each; a width of 20 gives 4
    // bytes per row.
    HBITMAP mask = CreateBitmap(width, height, 1, 1, zeros.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
    DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return icon;
}

}  // namespace zt::platform::win32
