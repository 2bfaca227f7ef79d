/*
 * Turns the embedded ONNX bytes into a runnable model: parse, fix both input shapes, optimise,
 * compile, then locate the spec_e and state_out outputs, so a model with unusable outputs is
 * refused at load. DenoiserModel runs one hop through the compiled plan, or through a plain
 * function in tests. DenoiserModelSlot runs its loader at most once on a warm-up thread and
 * publishes the outcome with a release store on settled, which loaded(), settled() and error()
 * read with acquire and never block on.
 */
#include "audio/denoiser_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "audio/onnx/model.h"
#include "common/logging.h"

namespace zt {
namespace {

template <typename T>
std::unexpected<Error> step_failed(Result<T>&& r, std::string_view step) {
    // Keeps only the error of a failed result, prefixed with the step text, so it can be returned
    // as a Result of another type.
    return std::unexpected(std::move(r.error()).context(std::string(step)));
}

// Finds an output by its name, or by position when the export names it otherwise.
// spec_e may hold more than 161 pairs (only the first are read); the state must fit exactly.
Result<size_t> find_output(const onnx::Plan& plan, std::string_view name, size_t position, size_t values,
                           bool more_allowed) {
    const auto& outs = plan.outputs();
    auto it = std::ranges::find_if(outs, [&](const auto& o) { return o.name == name; });
    if (it == outs.end() && position >= outs.size()) return fail(fmt::format("the model has no output '{}'", name));
    // A name match wins; otherwise the caller's position is used, which the check above keeps
    // inside the output list.
    const size_t index = it != outs.end() ? static_cast<size_t>(it - outs.begin()) : position;
    const auto count = static_cast<size_t>(onnx::element_count(outs[index].shape));
    // Too few values always fail; extra values pass only when more_allowed, so spec_e may be
    // longer while state_out must hold exactly kDenoiserStateSize.
    if (count < values || (count > values && !more_allowed)) {
        return fail(fmt::format("output '{}' has shape {}, {} values are needed", outs[index].name,
                                onnx::format_shape(outs[index].shape), values));
    }
    return index;
}

}  // namespace

DenoiserModel::DenoiserModel(std::shared_ptr<const onnx::Plan> plan, size_t spec_e_output, size_t state_out_output)
    : plan_(std::move(plan)), spec_e_(spec_e_output), state_out_(state_out_output) {}

std::shared_ptr<const DenoiserModel> DenoiserModel::from_function(RunFn fn) {
    // Built with new because make_shared cannot reach the private constructor; plan_ stays null,
    // so new_session gives an empty Session and run calls fn_.
    auto m = std::shared_ptr<DenoiserModel>(new DenoiserModel());
    m->fn_ = std::move(fn);
    return m;
}

DenoiserModel::Session DenoiserModel::new_session() const { return plan_ ? plan_->new_state() : Session{}; }

Result<> DenoiserModel::run(Session& session, std::span<const float> spectrum, std::span<const float> state_in,
                            std::span<float> spec_e, std::span<float> state_out) const {
    if (fn_) return fn_(spectrum, state_in, spec_e, state_out);
    // The order matches the input facts set at load: spectrum is input 0, state is input 1.
    const std::span<const float> inputs[] = {spectrum, state_in};
    if (auto ok = plan_->run(session, inputs); !ok) return ok;
    const auto e = plan_->output(session, spec_e_);
    const auto s = plan_->output(session, state_out_);
    // Mirrors the load-time checks: spec_e is cut to the caller's size, state_out must match
    // exactly.
    if (e.size() < spec_e.size() || s.size() != state_out.size()) return fail("model outputs have unexpected sizes");
    std::ranges::copy(e.first(spec_e.size()), spec_e.begin());
    std::ranges::copy(s, state_out.begin());
    return {};
}

Result<std::shared_ptr<const DenoiserModel>> load_denoiser_model(std::span<const std::byte> bytes) {
    auto model = onnx::Model::parse(bytes);
    if (!model) return step_failed(std::move(model), "parse dpdfnet onnx");
    if (auto ok = model->set_input_fact(0, {1, 1, 161, 2}); !ok)
        return step_failed(std::move(ok), "set spec input fact");
    if (auto ok = model->set_input_fact(1, {static_cast<int64_t>(kDenoiserStateSize)}); !ok) {
        return step_failed(std::move(ok), "set state input fact");
    }
    if (auto ok = model->optimize(); !ok) return step_failed(std::move(ok), "optimize dpdfnet graph");
    auto plan = model->compile();
    if (!plan) return step_failed(std::move(plan), "compile dpdfnet runnable");
    // A model with the wrong outputs would fail every hop; refuse it here instead,
    // so the microphone stays dry without a warning every 10 ms.
    auto spec_e = find_output(**plan, "spec_e", 0, kDenoiserSpecValues, true);
    // Output lookup failures are reported under the compile step text.
    if (!spec_e) return step_failed(std::move(spec_e), "compile dpdfnet runnable");
    auto state_out = find_output(**plan, "state_out", 1, kDenoiserStateSize, false);
    if (!state_out) return step_failed(std::move(state_out), "compile dpdfnet runnable");
    return std::make_shared<const DenoiserModel>(std::move(*plan), *spec_e, *state_out);
}

DenoiserModelSlot::DenoiserModelSlot(Loader loader) : shared_(std::make_shared<Shared>()) {
    shared_->loader = std::move(loader);
}

void DenoiserModelSlot::warm_up() {
    auto load_and_log = [shared = shared_](std::stop_token) {
        // A second warm-up waits here for the first, then logs the same outcome.
        std::call_once(shared->once, [&] {
            auto result = shared->loader();
            if (result) {
                shared->model = std::move(*result);
            } else {
                shared->error = result.error().chain();
            }
            // Stored last, with release, so a reader that sees settled true through an acquire
            // load also sees the model or error written above.
            shared->settled.store(true, std::memory_order_release);
        });
        if (shared->model) {
            log::info(kDenoiseLogTarget, "Denoiser model ready", {{"model", std::string(embedded_denoiser_name())}});
        } else {
            log::warn(kDenoiseLogTarget, "Denoiser warm-up failed",
                      {{"model", std::string(embedded_denoiser_name())}, {"error", shared->error}});
        }
    };
    try {
        // A thread that cannot be started throws std::system_error; it is logged here instead of
        // escaping warm_up.
        warm_ups_.start(std::move(load_and_log));
    } catch (const std::system_error& e) {
        log::warn(kDenoiseLogTarget, "Cannot start the denoiser warm-up", {{"error", e.what()}});
    }
}

std::shared_ptr<const DenoiserModel> DenoiserModelSlot::loaded() const {
    // Before settled, nullptr is returned even if the loader has already written the model.
    return shared_->settled.load(std::memory_order_acquire) ? shared_->model : nullptr;
}

bool DenoiserModelSlot::settled() const { return shared_->settled.load(std::memory_order_acquire); }

std::optional<std::string> DenoiserModelSlot::error() const {
    if (!settled() || shared_->model) return std::nullopt;
    return shared_->error;
}

DenoiserModelSlot& denoiser_model_slot() {
    // Constructed on first call; the embedded bytes are only parsed when a warm-up runs the
    // loader.
    static DenoiserModelSlot slot([] { return load_denoiser_model(embedded_denoiser_model()); });
    return slot;
}

bool embedded_denoiser_is_dpdfnet() { return ZT_DENOISER_IS_DPDFNET != 0; }

std::string_view embedded_denoiser_name() { return embedded_denoiser_is_dpdfnet() ? "DPDFNet" : "classical"; }

void warm_up_denoiser() { denoiser_model_slot().warm_up(); }

void finish_denoiser_warm_up() { denoiser_model_slot().finish_warm_ups(); }

}  // namespace zt
