/*
 * Builds the fixed WebM header elements in memory and then streams Clusters and SimpleBlocks
 * through a BufferedFileWriter. The free functions assemble each header element with its real
 * size; create writes them in order (EBML header, Segment header, Info, Tracks) before any
 * cluster. After that, start_cluster must come before write_simple_block, because block times are
 * stored relative to cluster_timecode_. The muxer keeps, per track, the absolute time of its last
 * written block.
 */
#include "recording/webm_muxer.h"

#include <array>

#include "recording/ebml.h"

namespace zt {
namespace {

using ebml::Bytes;

// AV1 codec configuration record without configuration OBUs: version 1,
// profile 0, level 4, 8-bit 4:2:0, no initial presentation delay.
constexpr std::array<std::uint8_t, 4> kAv1CodecPrivate{0x81, 0x04, 0x0C, 0x00};

// Opus identification header: mono, pre-skip 312, 48 kHz, no gain, family 0.
constexpr std::array<std::uint8_t, 19> kOpusHead{'O',  'p',  'u',  's',  'H',  'e',  'a', 'd', 1, 1,
                                                 0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0,   0,   0};

// Writes the value bytes exactly as given, so fixed-width values such as the four-byte float or
// the three-byte CodecDelay keep their width.
void append_fixed(Bytes& out, std::initializer_list<std::uint8_t> id, std::initializer_list<std::uint8_t> value) {
    ebml::append_element(out, id, {value.begin(), value.size()});
}

// The nested Video master holds PixelWidth and PixelHeight, written with the smallest number of
// bytes append_min_uint allows.
Bytes video_entry(std::uint32_t width, std::uint32_t height) {
    Bytes e;
    append_fixed(e, {0xD7}, {0x01});        // TrackNumber
    append_fixed(e, {0x73, 0xC5}, {0x01});  // TrackUID
    append_fixed(e, {0x83}, {0x01});        // TrackType: video
    ebml::append_text(e, {0x86}, "V_AV1");
    ebml::append_element(e, {0x63, 0xA2}, kAv1CodecPrivate);
    Bytes video;
    ebml::append_min_uint(video, {0xB0}, width);
    ebml::append_min_uint(video, {0xBA}, height);
    ebml::append_element(e, {0xE0}, video);
    return e;
}

// Track number and UID are 2 here and 1 in video_entry, matching kAudioTrack and kVideoTrack.
Bytes audio_entry() {
    Bytes e;
    append_fixed(e, {0xD7}, {0x02});
    append_fixed(e, {0x73, 0xC5}, {0x02});
    append_fixed(e, {0x83}, {0x02});  // TrackType: audio
    ebml::append_text(e, {0x86}, "A_OPUS");
    ebml::append_element(e, {0x63, 0xA2}, kOpusHead);
    append_fixed(e, {0x56, 0xAA}, {0x63, 0x2E, 0xA0});        // CodecDelay 6.5 ms
    append_fixed(e, {0x56, 0xBB}, {0x04, 0xC4, 0xB4, 0x00});  // SeekPreRoll 80 ms
    Bytes audio;
    append_fixed(audio, {0xB5}, {0x47, 0x3B, 0x80, 0x00});  // SamplingFrequency 48000.0f
    append_fixed(audio, {0x9F}, {0x01});                    // Channels
    ebml::append_element(e, {0xE1}, audio);
    return e;
}

}  // namespace

std::vector<std::uint8_t> webm_ebml_header() {
    Bytes body;
    append_fixed(body, {0x42, 0x86}, {0x01});  // EBMLVersion
    append_fixed(body, {0x42, 0xF7}, {0x01});  // EBMLReadVersion
    append_fixed(body, {0x42, 0xF2}, {0x04});  // EBMLMaxIDLength
    append_fixed(body, {0x42, 0xF3}, {0x08});  // EBMLMaxSizeLength
    ebml::append_text(body, {0x42, 0x82}, "webm");
    append_fixed(body, {0x42, 0x87}, {0x04});  // DocTypeVersion
    append_fixed(body, {0x42, 0x85}, {0x02});  // DocTypeReadVersion
    Bytes out;
    ebml::append_element(out, {0x1A, 0x45, 0xDF, 0xA3}, body);
    return out;
}

// Only the ID and the unknown-size marker are written; the Segment's children follow as separate
// writes with no length to patch afterwards.
std::vector<std::uint8_t> webm_segment_header() {
    Bytes out;
    ebml::append_id(out, {0x18, 0x53, 0x80, 0x67});
    ebml::append(out, ebml::kUnknownSize);
    return out;
}

std::vector<std::uint8_t> webm_info() {
    Bytes body;
    append_fixed(body, {0x2A, 0xD7, 0xB1}, {0x0F, 0x42, 0x40});  // TimecodeScale 1 ms
    ebml::append_text(body, {0x4D, 0x80}, kMuxingAppName);
    ebml::append_text(body, {0x57, 0x41}, kMuxingAppName);
    Bytes out;
    ebml::append_element(out, {0x15, 0x49, 0xA9, 0x66}, body);
    return out;
}

std::vector<std::uint8_t> webm_tracks(std::uint32_t width, std::uint32_t height, bool has_audio) {
    Bytes body;
    ebml::append_element(body, {0xAE}, video_entry(width, height));
    if (has_audio) ebml::append_element(body, {0xAE}, audio_entry());
    Bytes out;
    ebml::append_element(out, {0x16, 0x54, 0xAE, 0x6B}, body);
    return out;
}

std::vector<std::uint8_t> webm_cluster_start(std::uint64_t timecode_ms) {
    Bytes out;
    ebml::append_id(out, {0x1F, 0x43, 0xB6, 0x75});
    ebml::append(out, ebml::kUnknownSize);
    ebml::append_min_uint(out, {0xE7}, timecode_ms);
    return out;
}

// The parts go out in this order, and the first failed write returns its error; m is then dropped
// together with its writer.
Result<WebmMuxer> WebmMuxer::create(BufferedFileWriter writer, std::uint32_t width, std::uint32_t height,
                                    bool has_audio) {
    WebmMuxer m(std::move(writer), has_audio);
    for (const Bytes& part :
         {webm_ebml_header(), webm_segment_header(), webm_info(), webm_tracks(width, height, has_audio)}) {
        if (auto r = m.writer_.write(part); !r) return std::unexpected(r.error());
    }
    return m;
}

Result<> WebmMuxer::start_cluster(std::uint64_t timecode_ms) {
    // Built on the stack: this runs under the shared lock, every few seconds.
    std::array<std::uint8_t, 4 + 8 + 1 + 1 + 8> buf{0x1F, 0x43, 0xB6, 0x75};
    std::copy(ebml::kUnknownSize.begin(), ebml::kUnknownSize.end(), buf.begin() + 4);
    buf[12] = 0xE7;
    std::size_t len = ebml::encode_uint(timecode_ms, buf.data() + 14);
    // 0x80 + len is a one-byte EBML size; if encode_uint writes 2 bytes, this byte is 0x82 and 16
    // bytes are written.
    buf[13] = static_cast<std::uint8_t>(0x80 + len);
    if (auto r = writer_.write({buf.data(), 14 + len}); !r) return r;
    // The timecode is stored only after a successful write, so later relative times refer to the
    // cluster that is actually in the file.
    cluster_timecode_ = timecode_ms;
    cluster_open_ = true;
    return {};
}

Result<> WebmMuxer::write_simple_block(std::uint8_t track, std::int16_t relative_ms, std::uint8_t flags,
                                       std::span<const std::uint8_t> packet) {
    std::array<std::uint8_t, 1 + 8 + 4> head{0xA3};
    // The size covers the payload plus the 4 header bytes that follow: the track byte, two time
    // bytes and the flags.
    std::size_t n = 1 + ebml::encode_size(packet.size() + 4, head.data() + 1);
    // The time is stored as a big-endian two's-complement value; for example, −3 becomes 0xFFFD
    // and is written as FF FD.
    auto rel = static_cast<std::uint16_t>(relative_ms);
    // The track is written as a one-byte EBML number, which is why tracks are limited to 1..126.
    head[n++] = static_cast<std::uint8_t>(0x80 | track);
    head[n++] = static_cast<std::uint8_t>(rel >> 8);
    head[n++] = static_cast<std::uint8_t>(rel & 0xFF);
    head[n++] = flags;
    // One write: a block whose payload failed must not leave its header behind.
    if (auto r = writer_.write({std::span<const std::uint8_t>(head.data(), n), packet}); !r) return r;
    if (track == kVideoTrack || track == kAudioTrack)
        last_block_ms_[track - 1] = static_cast<std::int64_t>(cluster_timecode_) + relative_ms;
    return {};
}

// Also nullopt for tracks 1 and 2 until a block has been written on them.
std::optional<std::int64_t> WebmMuxer::last_block_ms(std::uint8_t track) const {
    if (track != kVideoTrack && track != kAudioTrack) return std::nullopt;
    return last_block_ms_[track - 1];
}

// Takes the muxer by value, so the caller gives it up, and nothing more can be written after the
// close.
Result<> WebmMuxer::finish(WebmMuxer muxer) { return muxer.writer_.close(); }

}  // namespace zt
