#pragma once
// The per-stream noise suppressor: a 320-sample STFT at hop 160 around the shared
// model, blended with the delayed dry signal by the strength, then auto-gain.
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/auto_gain.h"
#include "audio/denoiser_model.h"
#include "audio/spectral_filter.h"

namespace zt {

class Denoiser {
public:
    // A denoiser over the process-wide model, or nothing while that model is not
    // loaded (or failed to load). Never waits for the loading.
    static std::optional<Denoiser> create(float strength);
    static std::optional<Denoiser> create(const DenoiserModelSlot& slot, float strength);
    Denoiser(std::shared_ptr<const DenoiserModel> model, float strength);

    // Takes any number of 16 kHz mono samples; returns 160 cleaned samples per hop
    // completed so far. The remainder waits for the next call.
    std::vector<float> process(std::span<const float> samples);

    float strength() const { return strength_; }
    const AutoGain& auto_gain() const { return gain_; }

private:
    void process_hop(std::span<const float> hop, std::span<float> out);
    void pop_dry(std::span<float> out);

    float strength_;
    SpectralFilter wet_path_;
    std::vector<float> dry_;    // delay line, front at index 0
    std::vector<float> input_;  // samples short of a hop
    AutoGain gain_;
    unsigned failed_hops_ = 0;
};

}  // namespace zt
