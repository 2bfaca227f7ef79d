#include "audio/spectral_filter.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cstdlib>

namespace zt {
namespace {

constexpr size_t kFrame = kDenoiserFrame;
constexpr size_t kHop = kDenoiserHop;
constexpr size_t kBins = kDenoiserBins;

}  // namespace

void SpectralFilter::FftFree::operator()(kiss_fftr_state* p) const { kiss_fftr_free(p); }

std::vector<float> SpectralFilter::initial_state() {
    std::vector<float> s(kDenoiserStateSize, 0.0f);
    for (size_t i = 0; i < 32; ++i) s[i] = -60.0f - 30.0f * static_cast<float>(i) / 31.0f;
    for (size_t i = 32; i < 128; ++i) s[i] = 0.001f - 0.0009f * static_cast<float>(i - 32) / 95.0f;
    return s;
}

SpectralFilter::SpectralFilter(std::shared_ptr<const DenoiserModel> model)
    : model_(std::move(model)),
      session_(model_->new_session()),
      state_(initial_state()),
      next_state_(kDenoiserStateSize),
      frame_(kFrame),
      spec_in_(2 * kBins),
      spec_out_(2 * kBins),
      synth_(kFrame),
      previous_hop_(kHop, 0.0f),
      overlap_tail_(kHop, 0.0f),
      forward_(kiss_fftr_alloc(static_cast<int>(kFrame), 0, nullptr, nullptr)),
      inverse_(kiss_fftr_alloc(static_cast<int>(kFrame), 1, nullptr, nullptr)) {
    if (!forward_ || !inverse_) std::abort();  // kissfft fails only when out of memory
}

Result<> SpectralFilter::process_hop(std::span<const float> hop, std::span<float> wet) {
    const auto& w = vorbis_window();
    for (size_t j = 0; j < kHop; ++j) {
        frame_[j] = previous_hop_[j] * w[j];
        frame_[kHop + j] = hop[j] * w[kHop + j];
    }
    std::ranges::copy(hop, previous_hop_.begin());

    // kissfft writes (re, im) pairs: exactly the [1,1,161,2] layout the model reads.
    kiss_fftr(forward_.get(), frame_.data(), reinterpret_cast<kiss_fft_cpx*>(spec_in_.data()));

    // The new state is taken only after a successful run: a failed hop leaves it as it was.
    if (auto ok = model_->run(session_, spec_in_, state_, spec_out_, next_state_); !ok) return ok;
    std::swap(state_, next_state_);

    spec_out_[1] = 0.0f;  // bin 0 and the Nyquist bin are real
    spec_out_[2 * (kBins - 1) + 1] = 0.0f;
    kiss_fftri(inverse_.get(), reinterpret_cast<const kiss_fft_cpx*>(spec_out_.data()), synth_.data());
    constexpr float scale = 1.0f / static_cast<float>(kFrame);
    for (size_t i = 0; i < kHop; ++i) {
        wet[i] = std::clamp(synth_[i] * scale * w[i] + overlap_tail_[i], -1.0f, 1.0f);
        overlap_tail_[i] = synth_[kHop + i] * scale * w[kHop + i];
    }
    return {};
}

}  // namespace zt
