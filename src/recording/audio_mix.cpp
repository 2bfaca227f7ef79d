/*
 * Sums one frame of microphone and one of system samples into the output, clamping only once
 * system sound is added, and removes the used samples from the front.
 */
#include "recording/audio_mix.h"

#include <algorithm>

namespace zt {
namespace {
void take_front(std::vector<float>& v) {
    // Callers must hold at least kAudioFrameSamples pending; the rest shifts down to the front.
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(kAudioFrameSamples));
}
}  // namespace

bool mix_frame(bool use_mic, bool use_sys, std::vector<float>& mic_pending, std::vector<float>& sys_pending,
               std::span<float, kAudioFrameSamples> frame) {
    const bool mic_ready = use_mic && mic_pending.size() >= kAudioFrameSamples;
    const bool sys_ready = use_sys && sys_pending.size() >= kAudioFrameSamples;
    if (!mic_ready && !sys_ready) return false;

    std::fill(frame.begin(), frame.end(), 0.0f);
    if (mic_ready) {
        for (std::size_t i = 0; i < kAudioFrameSamples; ++i) frame[i] += mic_pending[i];
        take_front(mic_pending);
    }
    if (sys_ready) {
        for (std::size_t i = 0; i < kAudioFrameSamples; ++i)
            frame[i] = std::clamp(frame[i] + sys_pending[i], -1.0f, 1.0f);
        take_front(sys_pending);
    }
    return true;
}

}  // namespace zt
