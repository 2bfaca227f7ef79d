#pragma once
// The per-stream noise suppressor: a 320-sample STFT at hop 160 around the shared
// model, blended with the delayed dry signal by the strength, then auto-gain.
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/auto_gain.h"
#include "audio/denoiser_model.h"
#include "audio/denoiser_window.h"

struct kiss_fftr_state;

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

    // The state vector the model starts from.
    static std::vector<float> initial_state();

private:
    struct FftFree {
        void operator()(kiss_fftr_state* p) const;
    };
    using FftPlan = std::unique_ptr<kiss_fftr_state, FftFree>;

    void process_hop(std::span<const float> hop, std::span<float> out);
    Result<> model_hop(std::span<const float> hop, std::span<float> wet);
    void pop_dry(std::span<float> out);

    std::shared_ptr<const DenoiserModel> model_;
    DenoiserModel::Session session_;
    float strength_;
    std::vector<float> state_, next_state_;
    std::vector<float> dry_;    // delay line, front at index 0
    std::vector<float> input_;  // samples short of a hop
    std::vector<float> frame_, spec_in_, spec_out_, synth_;
    std::vector<float> spectrum_;  // 161 (re, im) pairs, the FFT's own layout
    std::vector<float> previous_hop_, overlap_tail_;
    FftPlan forward_, inverse_;
    AutoGain gain_;
    unsigned failed_hops_ = 0;
};

}  // namespace zt
