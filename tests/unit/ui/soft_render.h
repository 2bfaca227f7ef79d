#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "ui/palette.h"

namespace zt::ui::test {

// A CPU rasteriser for ImGui draw data, enough to look at what a frame paints
// without a GPU or a display: textured triangles, clip rectangles and
// straight alpha blending, as the OpenGL backend does it.
class SoftCanvas {
public:
    SoftCanvas(int width, int height, Rgba clear);

    void render(const ImDrawData& data, const unsigned char* atlas_alpha, int atlas_w, int atlas_h);

    Rgba at(int x, int y) const;
    int width() const { return width_; }
    int height() const { return height_; }

    // For a human to look at; RGB PNG.
    bool write_png(const std::filesystem::path& path) const;

private:
    void triangle(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, const ImVec4& clip,
                  const unsigned char* atlas, int aw, int ah);

    int width_, height_;
    std::vector<float> rgb_;  // 3 floats per pixel, 0..255
};

}  // namespace zt::ui::test
