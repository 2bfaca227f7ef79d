#pragma once
// SVT-AV1 behind a small owner: create from settings, send 4:2:0 frames with
// their input index, receive packets that carry that index and a key mark.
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
    static Result<Av1Encoder> create(const Av1EncoderSettings& settings);
    Av1Encoder(Av1Encoder&&) noexcept;
    Av1Encoder& operator=(Av1Encoder&&) noexcept;
    ~Av1Encoder();

    // The planes must match the configured size. An error means the frame was refused.
    Result<> send_frame(const I420Planes& planes, std::uint64_t frame_index);
    Result<> send_end_of_stream();
    // Without end of stream sent this never blocks; after it, it waits for the
    // remaining packets and finally reports LimitReached.
    std::variant<Av1Packet, Av1Status> receive();

private:
    struct Impl;
    explicit Av1Encoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt
