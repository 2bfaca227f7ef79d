#pragma once
// A forward-only WebM writer: header, then open-ended Clusters of SimpleBlocks.
// Segment and Clusters carry the unknown size, so nothing is patched at the end
// and a file cut short by a crash stays readable up to its last flushed byte.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "recording/buffered_writer.h"

namespace zt {

inline constexpr std::uint8_t kVideoTrack = 1;
inline constexpr std::uint8_t kAudioTrack = 2;
inline constexpr std::uint8_t kKeyFrameFlag = 0x80;

// Written into MuxingApp and WritingApp; 16 ASCII bytes.
inline constexpr std::string_view kMuxingAppName = "Zorvik-Tavolin/1";

// The header elements, built in memory with their real sizes.
std::vector<std::uint8_t> webm_ebml_header();
std::vector<std::uint8_t> webm_segment_header();
std::vector<std::uint8_t> webm_info();
std::vector<std::uint8_t> webm_tracks(std::uint32_t width, std::uint32_t height, bool has_audio);
// Cluster ID, unknown size, Timecode.
std::vector<std::uint8_t> webm_cluster_start(std::uint64_t timecode_ms);

class WebmMuxer {
public:
    // Writes the EBML header, Segment header, Info and Tracks. On an error the
    // writer is dropped (flushed if possible, closed) and the error returned.
    static Result<WebmMuxer> create(BufferedFileWriter writer, std::uint32_t width, std::uint32_t height,
                                    bool has_audio);

    WebmMuxer(WebmMuxer&&) noexcept = default;
    WebmMuxer& operator=(WebmMuxer&&) noexcept = default;

    Result<> start_cluster(std::uint64_t timecode_ms);
    // Track 1..126; the packet goes out unchanged after the 4-byte block header.
    // A written block becomes its track's last_block_ms.
    Result<> write_simple_block(std::uint8_t track, std::int16_t relative_ms, std::uint8_t flags,
                                std::span<const std::uint8_t> packet);
    // Flushes the buffer and closes the file (closed even on error). Nothing else is written.
    static Result<> finish(WebmMuxer muxer);

    std::uint64_t cluster_timecode() const { return cluster_timecode_; }
    bool cluster_open() const { return cluster_open_; }
    bool has_audio() const { return has_audio_; }
    // Cluster time plus relative time of the last block written on the track.
    std::optional<std::int64_t> last_block_ms(std::uint8_t track) const;

private:
    WebmMuxer(BufferedFileWriter writer, bool has_audio) : writer_(std::move(writer)), has_audio_(has_audio) {}

    BufferedFileWriter writer_;
    std::uint64_t cluster_timecode_ = 0;
    bool cluster_open_ = false;
    bool has_audio_ = false;
    std::array<std::optional<std::int64_t>, 2> last_block_ms_;
};

}  // namespace zt
