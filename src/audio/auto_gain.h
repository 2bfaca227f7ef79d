#pragma once
// Speech auto-gain and soft limiter run on every 10 ms hop of microphone output:
// steers the speech envelope towards an rms of 0.12, never attenuates, at most x6.
#include <span>

namespace zt {

class AutoGain {
public:
    // Updates the gain from the hop's level, then applies gain and limiter in place.
    void apply(std::span<float> hop);
    float gain() const { return gain_; }
    float envelope() const { return envelope_; }

private:
    float gain_ = 2.0f;
    float envelope_ = 0.06f;
};

// Above 0.85 the curve bends towards 1 instead of clipping.
float soft_limit(float y);

}  // namespace zt
