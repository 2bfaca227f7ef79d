/*
 * Owns one libopus encoder. create builds it at 48 kHz mono and frees a handle that came back with
 * an error; the move-only class frees the handle on destruction, and encode makes one packet per
 * float frame.
 */
#include "recording/opus_encoder.h"

#include <opus/opus.h>

namespace zt {

Result<OpusFrameEncoder> OpusFrameEncoder::create() {
    int err = OPUS_OK;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
    if (!enc || err != OPUS_OK) {
        if (enc) opus_encoder_destroy(enc);
        return std::unexpected(Error(opus_strerror(err)).context("OpusEncoder::new"));
    }
    return OpusFrameEncoder(enc);
}

OpusFrameEncoder::~OpusFrameEncoder() {
    if (enc_) opus_encoder_destroy(enc_);
}

Result<std::size_t> OpusFrameEncoder::encode(std::span<const float> frame, std::span<std::uint8_t> out) {
    opus_int32 n = opus_encode_float(enc_, frame.data(), static_cast<int>(frame.size()), out.data(),
                                     static_cast<opus_int32>(out.size()));
    // Negative counts are libopus error codes.
    if (n < 0) return fail(opus_strerror(n));
    return static_cast<std::size_t>(n);
}

}  // namespace zt
