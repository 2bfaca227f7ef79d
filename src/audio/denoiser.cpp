/*
 * Cuts samples into hops of kHop and sends each either straight to the auto-gain, at strengths up
 * to kBypassBelow, or through the spectral filter, blended by the strength with a dry copy delayed
 * by two hops, then the auto-gain. A failed model hop outputs the delayed dry samples instead.
 */
#include "audio/denoiser.h"

#include <algorithm>
#include <string>

#include "common/logging.h"

namespace zt {
namespace {

constexpr size_t kHop = kDenoiserHop;
// Strengths at or below this never reach the model, and the dry delay line is then left alone.
constexpr float kBypassBelow = 0.01f;

}  // namespace

std::optional<Denoiser> Denoiser::create(float strength) { return create(denoiser_model_slot(), strength); }

std::optional<Denoiser> Denoiser::create(const DenoiserModelSlot& slot, float strength) {
    auto model = slot.loaded();
    if (!model) return std::nullopt;
    return Denoiser(std::move(model), strength);
}

Denoiser::Denoiser(std::shared_ptr<const DenoiserModel> model, float strength)
    :  // NaN counts as 0: the microphone then only passes through the auto-gain.
      strength_(strength > 0.0f ? std::min(strength, 1.0f) : 0.0f),
      wet_path_(std::move(model)),
      dry_(2 * kHop, 0.0f) {
    // The delay line starts with 2*kHop zeros and each model hop pushes and then pops kHop, so it
    // never holds more than 3*kHop and the dry samples popped are the ones pushed two hops
    // earlier.
    dry_.reserve(3 * kHop);
    input_.reserve(8 * kHop);
}

std::vector<float> Denoiser::process(std::span<const float> samples) {
    if (samples.empty()) return {};
    input_.insert(input_.end(), samples.begin(), samples.end());
    std::vector<float> out;
    out.reserve(input_.size());
    size_t used = 0;
    // Only whole hops are processed: 100 pending plus 250 new samples give two hops, 320 samples
    // out, and 30 samples kept for the next call.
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
    if (auto ok = wet_path_.process_hop(hop, wet); !ok) {
        pop_dry(out);
        // A model that keeps failing would otherwise write 100 lines a second.
        if (failed_hops_++ % 100 == 0) {
            log::warn(kDenoiseLogTarget, "DPDFNet hop inference error; passing dry audio",
                      {{"error", ok.error().chain()}, {"failed_hops", std::to_string(failed_hops_)}});
        }
        return;
    }
    // Resetting on success makes the first failure of a new streak log at once.
    failed_hops_ = 0;
    float dry[kHop];
    pop_dry(dry);
    for (size_t i = 0; i < kHop; ++i)
        out[i] = std::clamp(wet[i] * strength_ + dry[i] * (1.0f - strength_), -1.0f, 1.0f);
    gain_.apply(out);
}

}  // namespace zt
