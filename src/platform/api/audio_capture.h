#pragma once
// Sound capture from the default microphone or from what the default output
// plays (loopback). One stream per capture thread; every call happens on that thread.
//
// Usage:
//     auto stream = AudioCaptureStream::open(AudioSource::Microphone);
//     if (!stream) ...;  // "default capture device: ..." and the other set-up texts
//     std::vector<std::uint8_t> bytes;
//     for (;;) {
//         stream->wait(25ms);                       // until sound arrives or the time-out
//         while (stream->read_packet(bytes)) { ... } // every packet that is ready
//     }
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace zt::platform {

enum class AudioSource : std::uint8_t { Microphone, SystemSound };
enum class SampleKind : std::uint8_t { Integer, Float };

// Interleaved frames: channels samples of bits_per_sample (the container width) each.
struct AudioFormat {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 1;
    std::uint16_t bits_per_sample = 32;
    SampleKind kind = SampleKind::Float;
};

// Whether a sound server answers at all (a connection opened and closed); the error
// says why not. Lets a recording leave out its audio track when there can be no sound.
Result<> probe_sound_server();

class AudioCaptureStream {
public:
    // Connects, finds the default device and starts capturing at the device's own
    // rate and channel count. A failing step gives its own text: "default capture
    // device: ..." / "default render device for loopback: ...", "get_iaudioclient: ...",
    // "initialize_client: ...", "event handle: ...", "start_stream: ...".
    static Result<AudioCaptureStream> open(AudioSource source);
    AudioCaptureStream(AudioCaptureStream&&) noexcept;
    AudioCaptureStream& operator=(AudioCaptureStream&&) noexcept;
    ~AudioCaptureStream();  // stops the stream

    const AudioFormat& format() const;
    // Sleeps until sound may be ready or the time-out passes; never fails.
    void wait(std::chrono::milliseconds timeout);
    // Appends one ready packet to `bytes`; false when none is ready.
    bool read_packet(std::vector<std::uint8_t>& bytes);
    // The server connection or the stream ended for good (server gone, device removed);
    // the text says why. Nothing more will arrive.
    std::optional<std::string> failure() const;

private:
    friend Result<> probe_sound_server();
    struct Impl;
    explicit AudioCaptureStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt::platform
