#pragma once
// The capture threads' block resampler. It keeps no state between calls, so block
// edges are not smoothed: cheap, and good enough for speech and the Opus track.
#include <cstdint>
#include <span>
#include <vector>

namespace zt {

// - empty input or `from` 0: empty;  `from` == `to`: a copy;
// - `from` a whole multiple of `to`: means of k consecutive samples, the tail that
//   does not fill k is dropped;
// - otherwise, with d = from/to, max(1, floor(n/d)) samples: box means over
//   [floor(i·d), ceil((i+1)·d)) when down-sampling, linear interpolation when up-sampling.
std::vector<float> resample_block(std::span<const float> in, std::uint32_t from, std::uint32_t to);

}  // namespace zt
