#pragma once
// Inputs for recording tests: a moving picture and a steady tone.
#include <cstdint>
#include <vector>

#include "recording/audio_thread.h"
#include "recording/video_thread.h"

namespace zt::test {

// A gradient with a bright square that moves with `frame_no`, so every frame differs.
Image moving_picture(std::uint32_t width, std::uint32_t height, std::uint64_t frame_no);

// Sine samples at 48 kHz continuing from `first_sample`.
SampleBlock tone_block(double hz, std::size_t first_sample, std::size_t count, float amplitude = 0.5f);

}  // namespace zt::test
