/*
 * Rasterises ImGui draw data on the CPU into a float RGB buffer. render walks every draw list's
 * commands and hands each index triple to triangle. triangle clips a bounding box to the canvas
 * and the clip rectangle, tests pixel centres with edge functions under a top-left rule,
 * interpolates uv and colour, takes alpha from the atlas and blends. at reads pixels back as
 * bytes, and write_png packs them into a zlib-compressed RGB PNG.
 */
#include "soft_render.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

namespace zt::ui::test {

namespace {

// Twice the signed area of the triangle a, b, p. Once a triangle is wound so its area is positive,
// a point is inside when all three edges give non-negative values, and those values divided by the
// area are its barycentric weights, which sum to 1.
float edge(ImVec2 a, ImVec2 b, float px, float py) { return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x); }

// Top-left rule, so that pixels on an edge shared by two triangles are
// painted once: translucent fills would otherwise show seams.
bool owns_edge(ImVec2 a, ImVec2 b) { return (a.y == b.y && b.x < a.x) || b.y < a.y; }

// Extracts the 8-bit field of a packed ImGui colour at the given shift.
float channel(ImU32 c, int shift) { return static_cast<float>((c >> shift) & 0xFF); }

// Writes big-endian, most significant byte first, as PNG stores its integers.
void put_u32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// One PNG chunk: the data length, then the type and data, then zlib's CRC-32 computed over the
// type and data only.
void chunk(std::ofstream& f, const char* type, const std::string& data) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace

// The clear colour's alpha is ignored; the canvas is opaque.
SoftCanvas::SoftCanvas(int width, int height, Rgba clear)
    : width_(width), height_(height), rgb_(static_cast<std::size_t>(width) * height * 3) {
    for (std::size_t i = 0; i < rgb_.size(); i += 3) {
        rgb_[i] = clear.r;
        rgb_[i + 1] = clear.g;
        rgb_[i + 2] = clear.b;
    }
}

// Every command samples the same atlas whatever its texture id, and callback commands are skipped.
// Indices are taken three at a time, offset by the command's index and vertex offsets.
void SoftCanvas::render(const ImDrawData& data, const unsigned char* atlas, int aw, int ah) {
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList* list = data.CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) continue;
            for (unsigned int i = 0; i < cmd.ElemCount; i += 3) {
                const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + i;
                const ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset;
                triangle(v[idx[0]], v[idx[1]], v[idx[2]], cmd.ClipRect, atlas, aw, ah);
            }
        }
    }
}

void SoftCanvas::triangle(const ImDrawVert& a0, const ImDrawVert& b0, const ImDrawVert& c0, const ImVec4& clip,
                          const unsigned char* atlas, int aw, int ah) {
    const ImDrawVert* a = &a0;
    const ImDrawVert* b = &b0;
    const ImDrawVert* c = &c0;
    float area = edge(a->pos, b->pos, c->pos.x, c->pos.y);
    // A zero-area triangle paints nothing and would cause a division by zero below.
    if (area == 0.0f) return;
    // Swapping two vertices flips the winding, so the inside test and the weights work for either
    // vertex order.
    if (area < 0.0f) {
        std::swap(b, c);
        area = -area;
    }
    // The box is the triangle's bounds intersected with the clip rectangle and the canvas. The
    // clip's right and bottom edges are exclusive, so a clip.z of 100 makes 99 the last column.
    const int x0 = std::max({0, static_cast<int>(std::floor(std::min({a->pos.x, b->pos.x, c->pos.x}))),
                             static_cast<int>(std::floor(clip.x))});
    const int y0 = std::max({0, static_cast<int>(std::floor(std::min({a->pos.y, b->pos.y, c->pos.y}))),
                             static_cast<int>(std::floor(clip.y))});
    const int x1 = std::min({width_ - 1, static_cast<int>(std::ceil(std::max({a->pos.x, b->pos.x, c->pos.x}))),
                             static_cast<int>(std::ceil(clip.z)) - 1});
    const int y1 = std::min({height_ - 1, static_cast<int>(std::ceil(std::max({a->pos.y, b->pos.y, c->pos.y}))),
                             static_cast<int>(std::ceil(clip.w)) - 1});
    // Ownership is decided after the swap. Two triangles that share an edge run it in opposite
    // directions, so exactly one of them owns it.
    const bool own_bc = owns_edge(b->pos, c->pos), own_ca = owns_edge(c->pos, a->pos),
               own_ab = owns_edge(a->pos, b->pos);

    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            // Pixels are sampled at their centres.
            const float px = x + 0.5f, py = y + 0.5f;
            const float wa = edge(b->pos, c->pos, px, py);
            const float wb = edge(c->pos, a->pos, px, py);
            const float wc = edge(a->pos, b->pos, px, py);
            if (wa < 0 || wb < 0 || wc < 0) continue;
            // A pixel lying exactly on an edge is drawn only by the triangle that owns that edge.
            if ((wa == 0 && !own_bc) || (wb == 0 && !own_ca) || (wc == 0 && !own_ab)) continue;
            const float la = wa / area, lb = wb / area, lc = wc / area;

            const float u = la * a->uv.x + lb * b->uv.x + lc * c->uv.x;
            const float v = la * a->uv.y + lb * b->uv.y + lc * c->uv.y;
            // The texel is chosen by truncation and clamped, so a u or v of exactly 1 stays inside
            // the atlas.
            const int tx = std::clamp(static_cast<int>(u * aw), 0, aw - 1);
            const int ty = std::clamp(static_cast<int>(v * ah), 0, ah - 1);
            // The atlas holds alpha only; the colour comes from the vertices.
            const float tex_alpha = atlas[static_cast<std::size_t>(ty) * aw + tx] / 255.0f;

            auto lerp = [&](int shift) {
                return la * channel(a->col, shift) + lb * channel(b->col, shift) + lc * channel(c->col, shift);
            };
            // Straight alpha: the vertex alpha times the texel alpha weighs the interpolated
            // colour against the colour already there.
            const float alpha = lerp(IM_COL32_A_SHIFT) / 255.0f * tex_alpha;
            float* dst = &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
            const int shifts[3] = {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT};
            for (int k = 0; k < 3; ++k) dst[k] = dst[k] * (1.0f - alpha) + lerp(shifts[k]) * alpha;
        }
    }
}

// Rounds each channel to the nearest byte within 0..255. Nothing checks x and y, so they must lie
// inside the canvas.
Rgba SoftCanvas::at(int x, int y) const {
    const float* p = &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
    auto b = [](float f) { return static_cast<std::uint8_t>(std::clamp(std::lround(f), 0L, 255L)); };
    return {b(p[0]), b(p[1]), b(p[2]), 255};
}

bool SoftCanvas::write_png(const std::filesystem::path& path) const {
    std::string raw;
    // Each row is one filter byte plus three bytes per pixel.
    raw.reserve(static_cast<std::size_t>(height_) * (width_ * 3 + 1));
    for (int y = 0; y < height_; ++y) {
        // Filter type 0: each row is stored as it is.
        raw.push_back(0);
        for (int x = 0; x < width_; ++x) {
            const Rgba c = at(x, y);
            raw.push_back(static_cast<char>(c.r));
            raw.push_back(static_cast<char>(c.g));
            raw.push_back(static_cast<char>(c.b));
        }
    }
    // compressBound gives the largest size compress can need. compress then sets packed_size to
    // the real length, and its zlib stream is the form IDAT takes.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK)
        return false;
    packed.resize(packed_size);

    std::ofstream f(path, std::ios::binary);
    // The fixed PNG signature.
    f.write("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width_));
    put_u32(header, static_cast<std::uint32_t>(height_));
    // The remaining IHDR fields: bit depth, colour type, and the compression, filter and interlace
    // methods.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    chunk(f, "IHDR", header);
    chunk(f, "IDAT", packed);
    chunk(f, "IEND", "");
    // False if opening the file or any write failed.
    return static_cast<bool>(f);
}

}  // namespace zt::ui::test
