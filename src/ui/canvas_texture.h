#pragma once
// One picture uploaded to the GPU for the GUI to draw, with linear filtering.
// Needs the GUI's OpenGL context current on the calling thread.
#include <cstdint>
#include <span>

#include <imgui.h>

namespace zt::ui {

class CanvasTexture {
public:
    CanvasTexture() = default;
    CanvasTexture(CanvasTexture&& other) noexcept;
    CanvasTexture& operator=(CanvasTexture&& other) noexcept;
    CanvasTexture(const CanvasTexture&) = delete;
    CanvasTexture& operator=(const CanvasTexture&) = delete;
    ~CanvasTexture();

    // Replaces the texture with the RGBA picture. A side longer than the GPU
    // allows is shrunk by whole steps (every n-th pixel) so that it fits.
    void upload(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);
    void reset();

    bool empty() const { return id_ == 0; }
    ImTextureID id() const;
    // Set by the owner to say which picture the texture shows.
    uint64_t key = 0;

private:
    unsigned id_ = 0;
};

// How many source pixels one texture pixel steps over so that `size` fits `max_size`.
uint32_t texture_step(uint32_t size, uint32_t max_size);

}  // namespace zt::ui
