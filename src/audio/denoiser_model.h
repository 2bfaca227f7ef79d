#pragma once
// The process-wide denoiser model: loaded once in the background (the warm-up),
// then shared read-only by every microphone stream.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "audio/onnx/plan.h"
#include "common/error.h"
#include "common/work_threads.h"

namespace zt {

inline constexpr size_t kDenoiserStateSize = 38256;
inline constexpr size_t kDenoiserSpecValues = 161 * 2;
inline constexpr std::string_view kDenoiseLogTarget = "Zorvik_Tavolin::audio::denoise";

// The model bytes compiled into the program (ZT_DENOISER_MODEL at build time).
std::span<const std::byte> embedded_denoiser_model();
// True when the build embeds a DPDFNet export; the default build carries our
// classical suppressor, which removes steady noise but not voices.
bool embedded_denoiser_is_dpdfnet();
// "DPDFNet" or "classical", for the log.
std::string_view embedded_denoiser_name();

class DenoiserModel {
public:
    // One stream's execution state: a Denoiser owns one, so streams never share buffers.
    using Session = onnx::RunState;
    using RunFn = std::function<Result<>(std::span<const float> spectrum, std::span<const float> state_in,
                                         std::span<float> spec_e, std::span<float> state_out)>;

    DenoiserModel(std::shared_ptr<const onnx::Plan> plan, size_t spec_e_output, size_t state_out_output);
    // A model that is a plain function: for tests of failures the interpreter cannot produce.
    static std::shared_ptr<const DenoiserModel> from_function(RunFn fn);

    Session new_session() const;
    // One hop: the spectrum [1,1,161,2] and state_in [38256] in, spec_e and state_out written.
    Result<> run(Session& session, std::span<const float> spectrum, std::span<const float> state_in,
                 std::span<float> spec_e, std::span<float> state_out) const;

private:
    DenoiserModel() = default;
    std::shared_ptr<const onnx::Plan> plan_;
    size_t spec_e_ = 0, state_out_ = 1;
    RunFn fn_;
};

// Parse, declare both inputs, optimise, compile: each step's failure reads
// "<step>: <cause>" with the step texts the settings and logs use.
Result<std::shared_ptr<const DenoiserModel>> load_denoiser_model(std::span<const std::byte> bytes);

// A model slot that loads at most once; the program has one over the embedded
// bytes, tests make their own.
class DenoiserModelSlot {
public:
    using Loader = std::function<Result<std::shared_ptr<const DenoiserModel>>()>;
    explicit DenoiserModelSlot(Loader loader);
    // Waits for a load in progress (it cannot be cut short) and the warm-up threads.
    ~DenoiserModelSlot() = default;

    // Starts a thread that loads (once) and logs the outcome; returns at once. The
    // slot owns the thread.
    void warm_up();
    // Waits until every warm-up thread has ended; later warm-ups do nothing. The
    // program calls it on the process-wide slot before it ends.
    void finish_warm_ups() { warm_ups_.stop_and_join(); }
    // The loaded model, or nullptr while loading, before loading or after a failure.
    // Never waits.
    std::shared_ptr<const DenoiserModel> loaded() const;
    // True once loading ended, either way.
    bool settled() const;
    // The error text of a failed load.
    std::optional<std::string> error() const;

private:
    struct Shared {
        Loader loader;
        std::once_flag once;
        std::atomic<bool> settled{false};
        std::shared_ptr<const DenoiserModel> model;  // written once, before settled is set
        std::string error;
    };
    std::shared_ptr<Shared> shared_;
    WorkThreads warm_ups_;  // declared last: joined before what they use goes
};

DenoiserModelSlot& denoiser_model_slot();
// Starts loading the embedded model in the background (once per process).
void warm_up_denoiser();
// Waits for that loading to end; the program calls it on its way out, so that no
// thread is still loading while the process is torn down.
void finish_denoiser_warm_up();

}  // namespace zt
