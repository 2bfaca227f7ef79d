/*
 * Resamples one block with no memory of earlier ones, by one of three paths: exact integer
 * down-sampling, box means for other down-sampling, or linear interpolation for up-sampling.
 */
#include "audio/resample.h"

#include <algorithm>
#include <cmath>

namespace zt {

std::vector<float> resample_block(std::span<const float> in, std::uint32_t from, std::uint32_t to) {
    const std::size_t n = in.size();
    if (n == 0 || from == 0 || to == 0) return {};
    if (from == to) return {in.begin(), in.end()};

    std::vector<float> out;
    // 48000 to 16000 gives k = 3: 10 samples make 3 outputs and the tenth is dropped.
    if (from > to && from % to == 0) {
        const std::size_t k = from / to;
        out.resize(n / k);
        for (std::size_t i = 0; i < out.size(); ++i) {
            float sum = 0;
            for (std::size_t j = 0; j < k; ++j) sum += in[i * k + j];
            out[i] = sum / static_cast<float>(k);
        }
        return out;
    }

    const double d = static_cast<double>(from) / static_cast<double>(to);
    // At least one output, even when the block is shorter than one step.
    out.resize(std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(static_cast<double>(n) / d))));
    if (d > 1) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto lo = static_cast<std::size_t>(std::floor(static_cast<double>(i) * d));
            // 44100 to 16000 gives d = 2.75625: output 0 averages [0,3), output 1 averages [2,6),
            // so neighbouring windows share a sample.
            const auto hi = std::min(static_cast<std::size_t>(std::ceil(static_cast<double>(i + 1) * d)), n);
            // The window can start at or past the end; then the nearest existing sample is used.
            if (lo >= hi) {
                out[i] = in[std::min(lo, n - 1)];
                continue;
            }
            float sum = 0;
            for (std::size_t j = lo; j < hi; ++j) sum += in[j];
            out[i] = sum / static_cast<float>(hi - lo);
        }
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double pos = static_cast<double>(i) * d;
            const auto t = static_cast<std::size_t>(std::floor(pos));
            // Both neighbours are clamped to the last sample, so outputs beyond it repeat that
            // sample.
            const float a = in[std::min(t, n - 1)];
            const float b = in[std::min(t + 1, n - 1)];
            out[i] = a + (b - a) * static_cast<float>(pos - static_cast<double>(t));
        }
    }
    return out;
}

}  // namespace zt
