#include "audio/auto_gain.h"

#include <algorithm>
#include <cmath>

namespace zt {

float soft_limit(float y) {
    const float a = std::fabs(y);
    if (a <= 0.85f) return y;
    return std::copysign(0.85f + 0.15f * std::tanh((a - 0.85f) / 0.15f), y);
}

void AutoGain::apply(std::span<float> hop) {
    if (hop.empty()) return;
    float energy = 0.0f;
    for (float x : hop) energy += x * x;
    const float rms = std::sqrt(energy / static_cast<float>(hop.size()));
    // Below 0.003 it is silence: hold the gain so pauses do not pump it up.
    if (rms > 0.003f) {
        const float c = rms > envelope_ ? 0.15f : 0.012f;
        envelope_ = rms * c + (1.0f - c) * envelope_;
        const float target = std::min(6.0f, std::max(1.0f, 0.12f / std::max(envelope_, 0.015f)));
        gain_ = gain_ * 0.9f + target * 0.1f;
    }
    for (float& x : hop) x = soft_limit(x * gain_);
}

}  // namespace zt
