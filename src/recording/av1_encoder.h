#pragma once
// SVT-AV1 behind a small owner: create from settings, send 4:2:0 frames with
// their input index, receive packets that carry that index and a key mark.
#include <chrono>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "common/error.h"
#include "recording/i420.h"

namespace zt {

// SVT-AV1 refuses frames smaller than this in either direction.
inline constexpr std::uint32_t kAv1MinDimension = 64;

struct Av1EncoderSettings {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 30;
    // SVT's 0..13 scale, 13 fastest.
    int preset = 13;
    // SVT's 0..63 quantizer; 27 maps to AV1 qindex 108, the nearest step to 110/255.
    std::uint32_t qp = 27;
    std::uint32_t threads = 2;
    // Frames from one key frame to the next; 0 means 2 × fps.
    std::uint32_t key_frame_interval = 0;
    // After end of stream: how long receive() and the teardown wait for the next
    // packet before they give the encoder up (see ~Av1Encoder).
    std::chrono::milliseconds flush_stall = std::chrono::seconds(10);
};

// Faults SVT-AV1 cannot be made to show on demand, for tests of what handles them.
struct Av1Faults {
    int refuse_input_after = -1;      // once this many frames went in, every send fails (end of stream too)
    bool lose_end_of_stream = false;  // after the last frame's packet nothing more comes out
};

// Encoder threads: the logical processors, at most 4; 2 when the count is unknown.
std::uint32_t default_encoder_threads();

struct Av1Packet {
    std::vector<std::uint8_t> data;
    std::uint64_t frame_index = 0;
    bool key = false;
};

// Why receive() gave no packet. NeedMoreInput: nothing ready yet (normal);
// LimitReached: end of stream after a flush; Failure: the encoder reported an error.
enum class Av1Status { NeedMoreInput, LimitReached, Failure };
const char* to_string(Av1Status s);

class Av1Encoder {
public:
    static Result<Av1Encoder> create(const Av1EncoderSettings& settings, Av1Faults faults = {});
    Av1Encoder(Av1Encoder&&) noexcept;
    Av1Encoder& operator=(Av1Encoder&&) noexcept;
    // Ends in bounded time whatever the encoder did. SVT's teardown waits for the
    // end of the stream; when the stream did not end (end of stream refused, or
    // no packet for flush_stall) the encoder is left behind, its threads parked,
    // rather than hanging the caller: a leak, logged, instead of a frozen stop.
    ~Av1Encoder();

    // The planes must match the configured size. An error means the frame was refused.
    Result<> send_frame(const I420Planes& planes, std::uint64_t frame_index);
    Result<> send_end_of_stream();
    // Without end of stream sent this never blocks; after it, it waits for the
    // remaining packets and finally reports LimitReached, or Failure when no
    // packet came for flush_stall.
    std::variant<Av1Packet, Av1Status> receive();

private:
    struct Impl;
    explicit Av1Encoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt
