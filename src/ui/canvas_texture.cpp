/*
 * Owns one OpenGL texture name, uploads an RGBA picture into it, and deletes it on reset,
 * move-assignment or destruction. When a side exceeds GL_MAX_TEXTURE_SIZE, the picture is shrunk
 * by point sampling before upload. The public key moves with the texture and survives upload, so
 * the owner can compare it to tell whether the texture still shows the current picture.
 */
#include "ui/canvas_texture.h"

#include <GL/gl.h>
#include <GL/glext.h>  // GL_CLAMP_TO_EDGE: Windows' gl.h stops at OpenGL 1.1

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace zt::ui {

// Ceiling division in 64 bits, so size + max_size cannot overflow; size 20000 with max 8192 gives
// 3. A max of 0 (the query gave nothing) means no shrinking.
uint32_t texture_step(uint32_t size, uint32_t max_size) {
    if (max_size == 0 || size <= max_size) return 1;
    return static_cast<uint32_t>((uint64_t{size} + max_size - 1) / max_size);
}

CanvasTexture::CanvasTexture(CanvasTexture&& other) noexcept
    : key(std::exchange(other.key, 0)), id_(std::exchange(other.id_, 0)) {}

// reset comes first so the texture already held is deleted rather than leaked.
CanvasTexture& CanvasTexture::operator=(CanvasTexture&& other) noexcept {
    if (this != &other) {
        reset();
        id_ = std::exchange(other.id_, 0);
        key = std::exchange(other.key, 0);
    }
    return *this;
}

CanvasTexture::~CanvasTexture() { reset(); }

void CanvasTexture::reset() {
    if (id_ != 0) {
        const GLuint id = id_;
        glDeleteTextures(1, &id);
    }
    id_ = 0;
    key = 0;
}

ImTextureID CanvasTexture::id() const { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id_)); }

void CanvasTexture::upload(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    // reset clears key, so it is saved and put back: the owner sets key before upload, and even an
    // upload that returns early keeps it, leaving the texture empty.
    const uint64_t k = key;
    reset();
    key = k;
    // A zero side, or fewer than width*height*4 bytes, leaves no texture.
    if (width == 0 || height == 0 || rgba.size() < uint64_t{width} * height * 4) return;

    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    const uint32_t step = std::max(texture_step(width, static_cast<uint32_t>(max_size)),
                                   texture_step(height, static_cast<uint32_t>(max_size)));
    const uint8_t* pixels = rgba.data();
    uint32_t w = width, h = height;
    std::vector<uint8_t> shrunk;
    if (step > 1) {
        w = (width + step - 1) / step;
        h = (height + step - 1) / step;
        shrunk.resize(uint64_t{w} * h * 4);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // Takes the top-left pixel of each step-by-step block; with step 3, texture pixel
                // (1,2) reads source (3,6). Rounding w and h up keeps the last partial block,
                // whose start x*step still lies inside the source.
                const uint64_t from = (uint64_t{y} * step * width + uint64_t{x} * step) * 4;
                std::copy_n(rgba.data() + from, 4, shrunk.data() + (uint64_t{y} * w + x) * 4);
            }
        }
        pixels = shrunk.data();
    }

    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are tightly packed RGBA bytes, so alignment 1 and row length 0 (the upload width) match
    // the buffer.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels);
    id_ = id;
}

}  // namespace zt::ui
