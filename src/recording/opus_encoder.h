#pragma once
// libopus at 48 kHz mono, application AUDIO; everything else at its defaults.
#include <cstdint>
#include <span>

#include "common/error.h"

struct OpusEncoder;

namespace zt {

class OpusFrameEncoder {
public:
    static Result<OpusFrameEncoder> create();
    OpusFrameEncoder(OpusFrameEncoder&& o) noexcept : enc_(o.enc_) { o.enc_ = nullptr; }
    OpusFrameEncoder& operator=(OpusFrameEncoder&&) = delete;
    OpusFrameEncoder(const OpusFrameEncoder&) = delete;
    ~OpusFrameEncoder();

    // Encodes one frame into `out`; the packet length, or the libopus error.
    Result<std::size_t> encode(std::span<const float> frame, std::span<std::uint8_t> out);

private:
    explicit OpusFrameEncoder(OpusEncoder* enc) : enc_(enc) {}
    OpusEncoder* enc_;
};

}  // namespace zt
