#pragma once
// The audio thread of a recording: mixes the microphone and system-sound
// blocks into 20 ms frames, encodes them with Opus and writes them on track 2.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "common/error.h"
#include "recording/shared_muxer.h"

namespace zt {

// Mono 32-bit float samples at 48000 Hz, any length.
using SampleBlock = std::vector<float>;

struct AudioThreadInput {
    std::shared_ptr<std::atomic<bool>> stop_flag;
    SharedMuxer muxer;
    Receiver<SampleBlock> mic_blocks;
    Receiver<SampleBlock> sys_blocks;
    bool use_mic = false;
    bool use_sys = false;
};

struct AudioThreadStats {
    std::uint64_t frames_encoded = 0;
    std::uint64_t encode_failures = 0;
};

// Runs until the stop flag. Time in the file is the frame count (20 ms each),
// not the wall clock. Samples still pending at the stop are dropped. When given,
// `frames_encoded` follows the count as it grows, for a watcher on another thread.
Result<AudioThreadStats> run_audio_thread(AudioThreadInput input, std::atomic<std::uint64_t>* frames_encoded = nullptr);

// Starts run_audio_thread on its own thread; an error is logged there
// ("Opus audio encoder thread error", target Zorvik_Tavolin::webm).
std::jthread spawn_audio_thread(AudioThreadInput input);

}  // namespace zt
