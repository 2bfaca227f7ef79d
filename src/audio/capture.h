#pragma once
// The running capture threads of one recording or transcription-only run:
// microphone first, then system sound, sharing one stop flag.
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio/capture_cells.h"
#include "audio/capture_loop.h"

namespace zt {

struct AudioCaptureParams {
    bool use_mic = true;
    bool use_sys = true;
    bool denoise = false;
    float strength = 1.0f;
    std::optional<Sender<SampleBlock>> mic_blocks;  // only when a file is recorded
    std::optional<Sender<SampleBlock>> sys_blocks;
    std::optional<Sender<SpeechChunk>> speech;  // only with a live worker
    std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
    std::shared_ptr<DenoiserModelSlot> denoiser_model;  // the embedded model when empty
};

class AudioCapture {
public:
    // No threads and zero levels: a session without sound.
    AudioCapture() = default;
    // Spawns a thread per enabled source. Set-up failures end up in the error slots.
    static AudioCapture start(AudioCaptureParams params);
    AudioCapture(AudioCapture&&) noexcept = default;
    AudioCapture& operator=(AudioCapture&&) noexcept = default;
    ~AudioCapture() { stop(); }

    // Sets the stop flag and joins the threads in order (microphone first). Each
    // thread drops its senders as it ends, which tells the consumers it is gone.
    void stop();

    const std::shared_ptr<LevelMeters>& levels() const { return levels_; }
    const std::shared_ptr<CaptureErrorSlot>& mic_error() const { return mic_error_; }
    const std::shared_ptr<CaptureErrorSlot>& sys_error() const { return sys_error_; }

private:
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<LevelMeters> levels_ = std::make_shared<LevelMeters>();
    std::shared_ptr<CaptureErrorSlot> mic_error_ = std::make_shared<CaptureErrorSlot>();
    std::shared_ptr<CaptureErrorSlot> sys_error_ = std::make_shared<CaptureErrorSlot>();
    std::vector<std::jthread> threads_;
};

}  // namespace zt
