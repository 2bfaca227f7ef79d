/*
 * Builds once, on first call, w[n] = sin(pi/2 * sin^2(pi*(n+0.5)/320)); the half-sample offset
 * makes w[n] equal w[319-n].
 */
#include "audio/denoiser_window.h"

#include <cmath>
#include <numbers>

namespace zt {

const std::array<float, kDenoiserFrame>& vorbis_window() {
    static const auto window = [] {
        std::array<float, kDenoiserFrame> w{};
        for (size_t n = 0; n < kDenoiserFrame; ++n) {
            const double s =
                std::sin(std::numbers::pi * (static_cast<double>(n) + 0.5) / static_cast<double>(kDenoiserFrame));
            w[n] = static_cast<float>(std::sin(std::numbers::pi / 2.0 * s * s));
        }
        return w;
    }();
    return window;
}

}  // namespace zt
