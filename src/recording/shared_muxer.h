#pragma once
// The one muxer of a recording, shared by the video and audio threads. Each
// packet's cluster decision and block write happen under one hold of the lock,
// so one stream's cluster choice sees the other's.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "common/error.h"
#include "recording/webm_muxer.h"

namespace zt {

// A track's blocks keep strictly increasing times: a packet at or before the
// track's last block takes the millisecond after it. Players and ffmpeg reject
// equal times, and two frames taken back to back can share a millisecond.
std::uint64_t next_block_ms(std::optional<std::int64_t> last_ms, std::uint64_t t);

// Cluster rules for one packet at absolute time `t` (ms), with the muxer's state.
bool video_opens_cluster(bool cluster_open, std::uint64_t cluster_ms, std::uint64_t t, bool key);
bool audio_opens_cluster(bool cluster_open, std::uint64_t cluster_ms, std::uint64_t t);
// Video never goes before its cluster (0) and caps at 32767; audio keeps negative values.
std::int16_t video_relative_ms(std::uint64_t cluster_ms, std::uint64_t t);
std::int16_t audio_relative_ms(std::uint64_t cluster_ms, std::uint64_t t);

// Both writers first move `t` past the track's last block (next_block_ms).
// Applies the video rule to a muxer: opens a cluster when due, writes the block on track 1.
Result<> write_video_packet(WebmMuxer& m, std::uint64_t t, bool key, std::span<const std::uint8_t> packet);
// Applies the audio rule; failures are the caller's to ignore. Without an audio track nothing is written.
Result<> write_audio_packet(WebmMuxer& m, std::uint64_t t, std::span<const std::uint8_t> packet);

class SharedMuxer {
public:
    explicit SharedMuxer(WebmMuxer muxer);

    // An error means the packet could not be written (cluster start or block);
    // an empty slot drops the packet and is not an error.
    Result<> write_video(std::uint64_t t, bool key, std::span<const std::uint8_t> packet) const;
    // Write errors are dropped per packet; only a broken lock is reported.
    Result<> write_audio(std::uint64_t t, std::span<const std::uint8_t> packet) const;

    // Takes the muxer out, leaving the slot empty for every holder.
    Result<std::optional<WebmMuxer>> take() const;

private:
    struct Slot {
        std::mutex mutex;
        std::optional<WebmMuxer> muxer;
        // Set when a holder left the lock by an exception: its writes may be torn.
        bool broken = false;
    };
    template <typename F>
    Result<> with_slot(F&& f) const;

    std::shared_ptr<Slot> slot_;
};

}  // namespace zt
