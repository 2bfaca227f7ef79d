/*
 * Builds one CaptureJob for each enabled source and starts a thread for it, then stops them all
 * through one shared flag. Each job shares stop_, its own cell of levels_ and an error slot with
 * the AudioCapture. This lets the frame loop read the levels and errors while the threads run.
 */
#include "audio/capture.h"

namespace zt {

AudioCapture AudioCapture::start(AudioCaptureParams p) {
    AudioCapture capture;
    // Each optional sender is moved out of p only for its own source, so the other one stays
    // untouched; only the microphone job can have denoising on.
    const auto job_for = [&](bool is_system) {
        CaptureJob job;
        job.encoder = is_system ? std::move(p.sys_blocks) : std::move(p.mic_blocks);
        job.speech = p.speech;
        job.started_at = p.started_at;
        job.stop = capture.stop_;
        // Aliasing pointers: each job holds the whole meters record alive through its own cell.
        job.level = std::shared_ptr<std::atomic<std::uint32_t>>(
            capture.levels_, is_system ? &capture.levels_->sys : &capture.levels_->mic);
        job.error = is_system ? capture.sys_error_ : capture.mic_error_;
        job.denoise = !is_system && p.denoise;
        job.strength = p.strength;
        job.denoiser_model = p.denoiser_model;
        return job;
    };
    // The microphone thread is pushed first, so stop() joins it first.
    if (p.use_mic) capture.threads_.emplace_back(run_capture_thread, job_for(false), false);
    if (p.use_sys) capture.threads_.emplace_back(run_capture_thread, job_for(true), true);
    return capture;
}

void AudioCapture::stop() {
    // A defaulted move leaves stop_ null, which also makes the destructor of a moved-from object
    // do nothing.
    if (!stop_) return;  // moved from
    // The flag is set before any join, so all threads wind down together instead of waiting for
    // one another.
    stop_->store(true, std::memory_order_release);
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

}  // namespace zt
