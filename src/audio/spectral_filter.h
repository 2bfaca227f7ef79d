#pragma once
// The wet path of the denoiser: 320-sample frames at hop 160, Vorbis window,
// real FFT, one model run per frame, inverse FFT and overlap-add. Its output
// lags its input by one hop.
#include <memory>
#include <span>
#include <vector>

#include "audio/denoiser_model.h"
#include "audio/denoiser_window.h"

struct kiss_fftr_state;

namespace zt {

class SpectralFilter {
public:
    explicit SpectralFilter(std::shared_ptr<const DenoiserModel> model);

    // One hop of 160 samples in, 160 wet samples (clamped to [-1, 1]) out. When the
    // model run fails, `wet` is untouched and the model state stays as before the hop.
    Result<> process_hop(std::span<const float> hop, std::span<float> wet);

    // The state vector the model starts from.
    static std::vector<float> initial_state();

private:
    struct FftFree {
        void operator()(kiss_fftr_state* p) const;
    };
    using FftPlan = std::unique_ptr<kiss_fftr_state, FftFree>;

    std::shared_ptr<const DenoiserModel> model_;
    DenoiserModel::Session session_;
    std::vector<float> state_, next_state_;
    std::vector<float> frame_, spec_in_, spec_out_, synth_;
    std::vector<float> previous_hop_, overlap_tail_;
    FftPlan forward_, inverse_;
};

}  // namespace zt
