#pragma once
// RGBA (or BGRA) to 8-bit YUV 4:2:0 with the fixed integer BT.601 studio-range formulas.
#include <cstdint>
#include <span>
#include <vector>

namespace zt {

struct I420Planes {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> y;  // width * height
    std::vector<std::uint8_t> u;  // (width/2) * (height/2)
    std::vector<std::uint8_t> v;
};

// `rgba` is width*height tightly packed RGBA quads, top row first; width and
// height are even. Chroma comes from the top-left pixel of each 2x2 block (no
// averaging: one pixel of four keeps the per-frame cost low). Planes are resized
// as needed, so a caller can reuse one I420Planes for every frame.
void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, I420Planes& out);
// The same from B G R x quads, as the display delivers them: one pass less than
// swapping to RGBA first. The fourth byte is ignored.
void bgra_to_i420(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, I420Planes& out);
// Converts only rows top..bottom (rounded out to whole 2-row chroma pairs) of a
// picture whose other rows `out` already holds; planes of another size are
// converted whole.
void bgra_to_i420_rows(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, std::uint32_t top,
                       std::uint32_t bottom, I420Planes& out);
// The same straight from rows `stride` bytes apart (a picture the screen reader holds,
// a shared-memory image), so no packed copy is made first.
void bgra_to_i420_rows(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       std::uint32_t top, std::uint32_t bottom, I420Planes& out);
void rgba_to_i420_rows(const std::uint8_t* rgba, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       std::uint32_t top, std::uint32_t bottom, I420Planes& out);

}  // namespace zt
