/*
 * Writes video and audio packets into one WebM muxer shared by threads. The free functions hold
 * the per-packet rules: the time moves past the track's last block, and a new cluster opens when
 * none is open, after 5 s, or for a video key frame after 1 s. Each block's time is stored
 * relative to its cluster. SharedMuxer runs every write through with_slot, which holds the mutex
 * over decision and write and refuses all calls once a holder left by an exception. take empties
 * the slot, so later writes drop their packets.
 */
#include "recording/shared_muxer.h"

#include <algorithm>
#include <exception>

namespace zt {
namespace {
constexpr std::uint64_t kMaxClusterMs = 5000;
constexpr std::uint64_t kKeyClusterMs = 1000;
}  // namespace

std::uint64_t next_block_ms(std::optional<std::int64_t> last_ms, std::uint64_t t) {
    if (!last_ms || *last_ms < 0) return t;
    // With the last block at 40 ms, t 40 becomes 41 and t 55 stays; a negative last time counts as
    // no block.
    return std::max(t, static_cast<std::uint64_t>(*last_ms) + 1);
}

bool video_opens_cluster(bool cluster_open, std::uint64_t c, std::uint64_t t, bool key) {
    // With a cluster at 10000, a key frame at 11000 opens one, a delta frame at 14999 does not,
    // and anything at 15000 does.
    return !cluster_open || t >= c + kMaxClusterMs || (key && t >= c + kKeyClusterMs);
}

bool audio_opens_cluster(bool cluster_open, std::uint64_t c, std::uint64_t t) {
    return !cluster_open || t >= c + kMaxClusterMs;
}

std::int16_t video_relative_ms(std::uint64_t c, std::uint64_t t) {
    if (t < c) return 0;
    return static_cast<std::int16_t>(std::min<std::uint64_t>(t - c, 32767));
}

std::int16_t audio_relative_ms(std::uint64_t c, std::uint64_t t) {
    if (t >= c) return static_cast<std::int16_t>(std::min<std::uint64_t>(t - c, 32767));
    // A cluster at 1000 and t 990 give -10; larger gaps stop at -32768.
    return static_cast<std::int16_t>(-static_cast<std::int64_t>(std::min<std::uint64_t>(c - t, 32768)));
}

Result<> write_video_packet(WebmMuxer& m, std::uint64_t t, bool key, std::span<const std::uint8_t> packet) {
    t = next_block_ms(m.last_block_ms(kVideoTrack), t);
    if (video_opens_cluster(m.cluster_open(), m.cluster_timecode(), t, key)) {
        // The new cluster starts at t, so this block's relative time is 0.
        if (auto r = m.start_cluster(t); !r) return r;
    }
    return m.write_simple_block(kVideoTrack, video_relative_ms(m.cluster_timecode(), t), key ? kKeyFrameFlag : 0,
                                packet);
}

Result<> write_audio_packet(WebmMuxer& m, std::uint64_t t, std::span<const std::uint8_t> packet) {
    if (!m.has_audio()) return {};
    t = next_block_ms(m.last_block_ms(kAudioTrack), t);
    if (audio_opens_cluster(m.cluster_open(), m.cluster_timecode(), t)) {
        if (auto r = m.start_cluster(t); !r) return r;
    }
    return m.write_simple_block(kAudioTrack, audio_relative_ms(m.cluster_timecode(), t), kKeyFrameFlag, packet);
}

SharedMuxer::SharedMuxer(WebmMuxer muxer) : slot_(std::make_shared<Slot>()) { slot_->muxer.emplace(std::move(muxer)); }

template <typename F>
Result<> SharedMuxer::with_slot(F&& f) const {
    std::lock_guard lock(slot_->mutex);
    if (slot_->broken) return fail("muxer lock broken by an earlier failure");
    struct BreakOnUnwind {
        Slot& slot;
        // Counting uncaught exceptions at entry means only an exception leaving f marks the slot
        // broken; a returned error does not.
        int exceptions = std::uncaught_exceptions();
        ~BreakOnUnwind() {
            if (std::uncaught_exceptions() > exceptions) slot.broken = true;
        }
    } guard{*slot_};
    return f(slot_->muxer);
}

Result<> SharedMuxer::write_video(std::uint64_t t, bool key, std::span<const std::uint8_t> packet) const {
    return with_slot([&](std::optional<WebmMuxer>& m) -> Result<> {
        if (!m) return {};
        return write_video_packet(*m, t, key, packet);
    });
}

Result<> SharedMuxer::write_audio(std::uint64_t t, std::span<const std::uint8_t> packet) const {
    return with_slot([&](std::optional<WebmMuxer>& m) -> Result<> {
        // A lost audio packet only leaves a 20 ms gap; the recording goes on.
        if (m) (void)write_audio_packet(*m, t, packet);
        return {};
    });
}

Result<std::optional<WebmMuxer>> SharedMuxer::take() const {
    std::optional<WebmMuxer> out;
    auto r = with_slot([&](std::optional<WebmMuxer>& m) -> Result<> {
        out = std::move(m);
        // A moved-from optional stays engaged, so reset empties it for later writers.
        m.reset();
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

}  // namespace zt
