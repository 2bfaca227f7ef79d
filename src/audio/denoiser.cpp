#include "audio/denoiser.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/logging.h"

namespace zt {
namespace {

constexpr size_t kFrame = kDenoiserFrame;
constexpr size_t kHop = kDenoiserHop;
constexpr size_t kBins = kDenoiserBins;
constexpr float kBypassBelow = 0.01f;

}  // namespace

void Denoiser::FftFree::operator()(kiss_fftr_state* p) const { kiss_fftr_free(p); }

std::vector<float> Denoiser::initial_state() {
    std::vector<float> s(kDenoiserStateSize, 0.0f);
    for (size_t i = 0; i < 32; ++i) s[i] = -60.0f - 30.0f * static_cast<float>(i) / 31.0f;
    for (size_t i = 32; i < 128; ++i) s[i] = 0.001f - 0.0009f * static_cast<float>(i - 32) / 95.0f;
    return s;
}

std::optional<Denoiser> Denoiser::create(float strength) { return create(denoiser_model_slot(), strength); }

std::optional<Denoiser> Denoiser::create(const DenoiserModelSlot& slot, float strength) {
    auto model = slot.loaded();
    if (!model) return std::nullopt;
    return Denoiser(std::move(model), strength);
}

Denoiser::Denoiser(std::shared_ptr<const DenoiserModel> model, float strength)
    : model_(std::move(model)),
      session_(model_->new_session()),
      // NaN counts as 0: the microphone then only passes through the auto-gain.
      strength_(strength > 0.0f ? std::min(strength, 1.0f) : 0.0f),
      state_(initial_state()),
      next_state_(kDenoiserStateSize),
      dry_(kFrame, 0.0f),
      frame_(kFrame),
      spec_in_(2 * kBins),
      spec_out_(2 * kBins),
      synth_(kFrame),
      spectrum_(2 * kBins),
      previous_hop_(kHop, 0.0f),
      overlap_tail_(kHop, 0.0f),
      forward_(kiss_fftr_alloc(static_cast<int>(kFrame), 0, nullptr, nullptr)),
      inverse_(kiss_fftr_alloc(static_cast<int>(kFrame), 1, nullptr, nullptr)) {
    dry_.reserve(3 * kHop);
    input_.reserve(8 * kHop);
    if (!forward_ || !inverse_) std::abort();  // kissfft fails only when out of memory
}

std::vector<float> Denoiser::process(std::span<const float> samples) {
    if (samples.empty()) return {};
    input_.insert(input_.end(), samples.begin(), samples.end());
    std::vector<float> out;
    out.reserve(input_.size());
    size_t used = 0;
    while (input_.size() - used >= kHop) {
        const size_t at = out.size();
        out.resize(at + kHop);
        process_hop(std::span(input_).subspan(used, kHop), std::span(out).subspan(at, kHop));
        used += kHop;
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
    return out;
}

void Denoiser::pop_dry(std::span<float> out) {
    const size_t n = std::min(out.size(), dry_.size());
    std::copy_n(dry_.begin(), n, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0f);
    dry_.erase(dry_.begin(), dry_.begin() + static_cast<std::ptrdiff_t>(n));
}

void Denoiser::process_hop(std::span<const float> hop, std::span<float> out) {
    if (strength_ <= kBypassBelow) {
        std::ranges::copy(hop, out.begin());
        gain_.apply(out);
        return;
    }
    dry_.insert(dry_.end(), hop.begin(), hop.end());
    float wet[kHop];
    if (auto ok = model_hop(hop, wet); !ok) {
        pop_dry(out);
        // A model that keeps failing would otherwise write 100 lines a second.
        if (failed_hops_++ % 100 == 0) {
            log::warn(kDenoiseLogTarget, "DPDFNet hop inference error; passing dry audio",
                      {{"error", ok.error().chain()}, {"failed_hops", std::to_string(failed_hops_)}});
        }
        return;
    }
    failed_hops_ = 0;
    float dry[kHop];
    pop_dry(dry);
    for (size_t i = 0; i < kHop; ++i) out[i] = std::clamp(wet[i] * strength_ + dry[i] * (1.0f - strength_), -1.0f, 1.0f);
    gain_.apply(out);
}

Result<> Denoiser::model_hop(std::span<const float> hop, std::span<float> wet) {
    const auto& w = vorbis_window();
    for (size_t j = 0; j < kHop; ++j) {
        frame_[j] = previous_hop_[j] * w[j];
        frame_[kHop + j] = hop[j] * w[kHop + j];
    }
    std::ranges::copy(hop, previous_hop_.begin());

    auto* bins = reinterpret_cast<kiss_fft_cpx*>(spec_in_.data());  // (re, im) pairs, as the model wants them
    kiss_fftr(forward_.get(), frame_.data(), bins);

    // The state is swapped in only after a successful run: a failed hop leaves it as it was.
    if (auto ok = model_->run(session_, spec_in_, state_, spec_out_, next_state_); !ok) return ok;
    std::swap(state_, next_state_);

    std::ranges::copy(spec_out_, spectrum_.begin());
    spectrum_[1] = 0.0f;               // bin 0 and the Nyquist bin are real
    spectrum_[2 * (kBins - 1) + 1] = 0.0f;
    kiss_fftri(inverse_.get(), reinterpret_cast<const kiss_fft_cpx*>(spectrum_.data()), synth_.data());
    constexpr float scale = 1.0f / static_cast<float>(kFrame);
    for (auto& s : synth_) s *= scale;

    for (size_t i = 0; i < kHop; ++i) {
        wet[i] = std::clamp(synth_[i] * w[i] + overlap_tail_[i], -1.0f, 1.0f);
        overlap_tail_[i] = synth_[kHop + i] * w[kHop + i];
    }
    return {};
}

}  // namespace zt
