#pragma once
// The export renderer's primitives on an RGBA buffer: disc stamps, lines made of stamps and
// the pixelating blur. Pixel centres sit at whole coordinates.
#include <cstdint>

#include "common/image.h"
#include "editor/annotation.h"

namespace zt {

// Each takes a whole picture: rgba holds at least width × height × 4 bytes.

// Blends every pixel within radius r of (x, y) with the colour at its alpha; alpha bytes become 255.
void stamp_disc(Image& c, float x, float y, float r, Rgba color);
// Stamps from p to q, both ends included, at most one pixel apart along the longer axis.
void raster_line(Image& c, Pos p, Pos q, float r, Rgba color);
// Replaces each block × block cell (4 when block < 5) of the region with its mean colour.
void pixelate(Image& c, Pos min, Pos max, uint32_t block);

inline float stroke_radius(float width) { return width / 2 > 1.0f ? width / 2 : 1.0f; }

}  // namespace zt
