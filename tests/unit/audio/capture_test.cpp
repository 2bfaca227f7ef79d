// The pure parts of a capture thread: the block resampler, the level scale, the
// packet conversion and the routing of one packet to the encoder, the speech
// chunks and the meter.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/capture_loop.h"
#include "audio/denoiser.h"
#include "audio/level.h"
#include "audio/resample.h"
#include "model_builder.h"

namespace zt {
namespace {

using platform::AudioFormat;
using platform::SampleKind;

// The size is asserted first so the loop never reads past got. ASSERT here only leaves this
// helper, and samples must match within 1e-5.
void expect_samples(const std::vector<float>& got, const std::vector<float>& want, const std::string& name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << name << " at " << i;
}

// Each value equals its index, so a linear resampler's output equals the position it reads at.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<float>(i);
    return r;
}

TEST(ResampleBlock, Table) {
    const double d44_48 = 44100.0 / 48000.0;
    std::vector<float> ramp44_48;
    for (int i = 0; i < 10; ++i) ramp44_48.push_back(static_cast<float>(i * d44_48));  // floor(10/0.91875) = 10
    const struct {
        const char* name;
        std::vector<float> in;
        std::uint32_t from, to;
        // Box trace at 44.1k to 16k: d is 2.75625, so output 0 averages [0,3), that is 0, 1 and 2,
        // giving 1, and output 1 averages [2,6), giving 3.5. At 16k to 48k the output rises by one
        // per sample from 0 to 3, then holds 3.
        std::vector<float> want;
    } cases[] = {
        {"48k to 16k: means of three, the tail dropped", {1, 2, 3, 4, 5, 6, 7}, 48000, 16000, {2, 5}},
        {"48k to 16k: fewer than three samples give nothing", {1, 2}, 48000, 16000, {}},
        {"44.1k to 16k: box means over [floor(i d), ceil((i+1) d))", ramp(6), 44100, 16000, {1.0f, 3.5f}},
        {"44.1k to 16k: one sample still gives one", {0.25f}, 44100, 16000, {0.25f}},
        {"16k to 48k: linear, the last sample held", {0, 3}, 16000, 48000, {0, 1, 2, 3, 3, 3}},
        {"44.1k to 48k: linear on a ramp", ramp(10), 44100, 48000, ramp44_48},
        {"same rate: a copy", {0.5f, -0.5f}, 48000, 48000, {0.5f, -0.5f}},
        {"empty input", {}, 44100, 16000, {}},
        {"unknown rate", {1, 2, 3}, 0, 16000, {}},
    };
    for (const auto& c : cases) expect_samples(resample_block(c.in, c.from, c.to), c.want, c.name);
}

TEST(ResampleBlock, LengthsOfOneDevicePacket) {
    // 10 ms packets of common devices; each is resampled by itself.
    const struct {
        std::size_t n;
        std::uint32_t from, to;
        // 441/2.75625 is exactly 160, and 440 falls just short and floors to 159. 440/0.91875 is
        // about 478.9, giving 478, and upsampling by three turns 1 sample into 3.
        std::size_t want;
    } cases[] = {{480, 48000, 16000, 160}, {441, 44100, 16000, 160}, {440, 44100, 48000, 478},
                 {440, 44100, 16000, 159}, {160, 16000, 48000, 480}, {1, 16000, 48000, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(resample_block(std::vector<float>(c.n, 0.1f), c.from, c.to).size(), c.want)
            << c.n << " at " << c.from;
}

TEST(Level, ScaleFromMinus54ToMinus6Dbfs) {
    const struct {
        float amplitude;  // a constant block has this RMS
        std::uint32_t want;
    } cases[] = {{0.0f, 0}, {0.00001f, 0}, {0.002f, 0}, {0.1f, 708}, {0.5f, 999}, {1.0f, 1000}, {-1.0f, 1000}};
    for (const auto& c : cases) EXPECT_EQ(block_level(std::vector<float>(64, c.amplitude)), c.want) << c.amplitude;
    EXPECT_EQ(block_level({}), 0u);
}

// The figures fit three quarters rounded down: 3 gives 2 and 1 gives 0, so a meter left idle falls
// to 0.
TEST(Level, DecaysByAQuarter) {
    EXPECT_EQ(decayed_level(1000), 750u);
    EXPECT_EQ(decayed_level(3), 2u);
    EXPECT_EQ(decayed_level(1), 0u);
}

template <typename T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& v) {
    // Copies the values' bytes in the machine's own byte order, as a device packet would hold
    // them.
    std::vector<std::uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

TEST(PacketToMono, FormatsAndChannels) {
    auto trailing = bytes_of(std::vector<float>{0.2f, 0.4f});
    trailing.push_back(7);  // a partial frame
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        AudioFormat format;
        bool converted;
        // Traces: 16384 and -16384 average to 0, the float pair (2+1.5)/2 = 1.75 is clamped to 1,
        // and 2^30 over 2^31 is 0.5. The ninth byte of trailing is not a whole float.
        std::vector<float> want;
    } cases[] = {
        {"16-bit stereo, integers over 2^15",
         bytes_of(std::vector<std::int16_t>{16384, -16384, 32767, 32767}),
         {48000, 2, 16, SampleKind::Integer},
         true,
         {0.0f, 32767.0f / 32768.0f}},
        {"16-bit read as integers whatever the kind",
         bytes_of(std::vector<std::int16_t>{-32768}),
         {48000, 1, 16, SampleKind::Float},
         true,
         {-1.0f}},
        {"32-bit float stereo averaged and clamped",
         bytes_of(std::vector<float>{0.5f, 0.25f, 2.0f, 1.5f}),
         {48000, 2, 32, SampleKind::Float},
         true,
         {0.375f, 1.0f}},
        {"32-bit integers over 2^31",
         bytes_of(std::vector<std::int32_t>{1073741824, -2147483647 - 1}),
         {48000, 1, 32, SampleKind::Integer},
         true,
         {0.5f, -1.0f}},
        {"channel count 0 counts as 1, a trailing partial frame dropped",
         trailing,
         {48000, 0, 32, SampleKind::Float},
         true,
         {0.2f, 0.4f}},
        {"24-bit is not read", std::vector<std::uint8_t>(12, 0), {48000, 1, 24, SampleKind::Integer}, false, {}},
        {"8-bit is not read", std::vector<std::uint8_t>(12, 0), {48000, 1, 8, SampleKind::Integer}, false, {}},
    };
    for (const auto& c : cases) {
        // out starts non-empty, so the cases show it is cleared, including when the width is
        // refused.
        std::vector<float> out{9.0f};
        EXPECT_EQ(packet_to_mono(c.bytes, c.format, out), c.converted) << c.name;
        expect_samples(out, c.want, c.name);
    }
}

TEST(SpeechChunker, ClockTakenWhenEmptyAndAdvancedPerChunk) {
    SpeechChunker chunker(0);
    std::vector<SpeechChunk> sent;
    auto emit = [&](SpeechChunk c) { sent.push_back(std::move(c)); };
    int clock_reads = 0;
    // now(t) builds a clock that returns t and counts its reads, to show when the chunker consults
    // it.
    auto now = [&](std::uint64_t t) {
        return [&clock_reads, t] {
            ++clock_reads;
            return t;
        };
    };
    chunker.push(std::vector<float>(3000, 0.1f), true, now(1000), emit);  // empty: clock 1000
    EXPECT_TRUE(sent.empty());
    chunker.push(std::vector<float>(6000, 0.2f), true, now(5000), emit);  // not empty: clock kept
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].start_ms, 1000u);
    // A chunk of kSpeechChunkSamples, 4000 here, lasts 250 ms at 16 kHz, so the second chunk
    // starts at 1000 + 250.
    EXPECT_EQ(sent[1].start_ms, 1250u);
    EXPECT_TRUE(sent[0].is_system);
    EXPECT_EQ(sent[0].samples.size(), kSpeechChunkSamples);
    EXPECT_FLOAT_EQ(sent[0].samples[2999], 0.1f);
    EXPECT_FLOAT_EQ(sent[0].samples[3000], 0.2f);
    // The 9000 samples pushed, minus two chunks of 4000, leave 1000 waiting.
    EXPECT_EQ(chunker.pending(), 1000u);
    EXPECT_EQ(clock_reads, 1);
    chunker.push(std::vector<float>(3000, 0.3f), true, now(9000), emit);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].start_ms, 1500u);
    EXPECT_EQ(chunker.pending(), 0u);
    // The previous push emptied the buffer, so this push reads the clock again instead of
    // continuing from 1750.
    chunker.push(std::vector<float>(4000, 0.3f), true, now(9000), emit);  // empty again: clock read
    EXPECT_EQ(sent.back().start_ms, 9000u);
}

// Holds one channel per output. job() hands out only the senders asked for, so the router must
// cope with an unset output, and blocks() and chunks() drain with try_recv until it yields
// nothing.
struct Outputs {
    Channel<SampleBlock> encoder = make_channel<SampleBlock>();
    Channel<SpeechChunk> speech = make_channel<SpeechChunk>();
    CaptureJob job(bool with_encoder, bool with_speech) {
        CaptureJob j;
        if (with_encoder) j.encoder = encoder.sender;
        if (with_speech) j.speech = speech.sender;
        return j;
    }
    std::vector<SampleBlock> blocks() {
        std::vector<SampleBlock> all;
        while (auto b = encoder.receiver.try_recv()) all.push_back(std::move(*b));
        return all;
    }
    std::vector<SpeechChunk> chunks() {
        std::vector<SpeechChunk> all;
        while (auto c = speech.receiver.try_recv()) all.push_back(std::move(*c));
        return all;
    }
};

TEST(PacketRouter, StereoFloatAt48kGoesToTheEncoderUnchangedInRate) {
    Outputs out;
    const CaptureJob job = out.job(true, true);
    PacketRouter router({48000, 2, 32, SampleKind::Float}, false, 0);
    std::vector<float> interleaved;
    std::vector<float> mono;
    for (int i = 0; i < 12000; ++i) {  // 250 ms
        const float l = static_cast<float>(i % 7) / 10.0f, r = -static_cast<float>(i % 3) / 10.0f;
        interleaved.insert(interleaved.end(), {l, r});
        mono.push_back((l + r) / 2);
    }
    ASSERT_TRUE(router.route(bytes_of(interleaved), nullptr, job, 250));
    const auto blocks = out.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    // The encoder gets the stereo average at the device's own 48 kHz.
    expect_samples(blocks[0], mono, "encoder");
    const auto chunks = out.chunks();
    ASSERT_EQ(chunks.size(), 1u);
    // start_ms is the now value passed to route, 250 here, and the 12000 device frames give 4000
    // samples at 16 kHz.
    EXPECT_EQ(chunks[0].start_ms, 250u);
    EXPECT_FALSE(chunks[0].is_system);
    ASSERT_EQ(chunks[0].samples.size(), 4000u);
    for (std::size_t i = 0; i < 4000; i += 997)
        EXPECT_NEAR(chunks[0].samples[i], (mono[3 * i] + mono[3 * i + 1] + mono[3 * i + 2]) / 3, 1e-6) << i;
}

TEST(PacketRouter, LevelOverTheSpeechBlockOrElseTheDeviceBlock) {
    // Alternating full-half-scale samples: RMS 0.5 at 48 kHz, a third of it after
    // the 3-sample means of the 16 kHz block.
    std::vector<float> alternating(480);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -0.5f : 0.5f;
    const struct {
        const char* name;
        bool encoder, speech;
        std::uint32_t want;
    } cases[] = {{"speech on: 16 kHz block", true, true, 800}, {"speech off: device block", true, false, 999}};
    for (const auto& c : cases) {
        Outputs out;
        PacketRouter router({48000, 1, 32, SampleKind::Float}, true, 0);
        EXPECT_EQ(router.route(bytes_of(alternating), nullptr, out.job(c.encoder, c.speech), 0), c.want) << c.name;
    }
}

TEST(PacketRouter, At44100EachPacketIsResampledByItself) {
    Outputs out;
    const CaptureJob job = out.job(true, true);
    PacketRouter router({44100, 1, 32, SampleKind::Float}, false, 0);
    // Each 440-sample packet becomes 478 encoder samples, its fraction dropped rather than
    // carried. It also becomes 159 speech samples, 4770 in all, which is enough for one chunk.
    for (int p = 0; p < 30; ++p) router.route(bytes_of(std::vector<float>(440, 0.1f)), nullptr, job, 0);
    const auto blocks = out.blocks();
    ASSERT_EQ(blocks.size(), 30u);
    for (const auto& b : blocks) EXPECT_EQ(b.size(), 478u);
    EXPECT_EQ(out.chunks().size(), 30u * 159 / 4000);
}

TEST(PacketRouter, GapsLongerThanATenthOfASecondAreFilledWithSilence) {
    // Packets of 10 ms read at these times since the start; the first comes late.
    const struct {
        // Trace: the first packet at 1000 ms needs 48000 samples, 480 of which come from the
        // packet, so 47520 zeros go first. After the packet at 1110 the total is 48 × 1030. At
        // 1300 the 270 ms gap is filled with 62400 - 480 - 49440 = 12480 samples.
        std::uint64_t now_ms;
        std::size_t silence;  // samples inserted before this packet
    } packets[] = {{1000, 48000 - 480},
                   {1010, 0},
                   {1020, 0},
                   {1110, 0} /* 80 ms late: kept */,
                   {1300, 48 * 1300 - 480 - 48 * 1030}};
    Outputs out;
    const CaptureJob job = out.job(true, false);
    PacketRouter router({48000, 1, 32, SampleKind::Float}, false, 0);
    for (const auto& p : packets) {
        router.route(bytes_of(std::vector<float>(480, 0.1f)), nullptr, job, p.now_ms);
        auto blocks = out.blocks();
        ASSERT_EQ(blocks.size(), p.silence ? 2u : 1u) << p.now_ms;
        if (p.silence) {
            EXPECT_EQ(blocks[0].size(), p.silence) << p.now_ms;
            EXPECT_EQ(blocks[0][0], 0.0f);
        }
        EXPECT_EQ(blocks.back().size(), 480u);
    }
    // After the last fill, the encoder count matches 48 samples per elapsed millisecond.
    EXPECT_EQ(router.encoded_samples(), 48u * 1300);
}

TEST(PacketRouter, UnsupportedWidthSendsNothingAndLeavesTheLevel) {
    Outputs out;
    PacketRouter router({48000, 2, 24, SampleKind::Integer}, false, 0);
    // 24-bit stereo is refused: route returns false and neither output receives anything.
    EXPECT_FALSE(router.route(std::vector<std::uint8_t>(600, 0x40), nullptr, out.job(true, true), 0));
    EXPECT_TRUE(out.blocks().empty());
    EXPECT_TRUE(out.chunks().empty());
}

TEST(PacketRouter, DenoisedMicrophoneFeedsBothStagesAtSixteenKilohertz) {
    auto model = load_denoiser_model(test::as_bytes(test::scaled_denoiser_model(1.0f)));
    ASSERT_TRUE(model) << model.error().chain();
    Denoiser denoiser(*model, 1.0f);
    Outputs out;
    const CaptureJob job = out.job(true, true);
    PacketRouter router({48000, 1, 32, SampleKind::Float}, false, 0);
    // Each 480-sample packet at 48 kHz gives 160 samples at 16 kHz, 8000 in all, before the
    // denoiser.
    for (int p = 0; p < 50; ++p) router.route(bytes_of(std::vector<float>(480, 0.1f)), &denoiser, job, 0);
    // 50 packets of 160 samples at 16 kHz; the denoiser gives back whole hops of 160.
    std::size_t encoded = 0;
    for (const auto& b : out.blocks()) {
        EXPECT_EQ(b.size() % 480, 0u);  // three times a whole number of hops
        encoded += b.size();
    }
    // The lower bound leaves room for up to 320 samples at 16 kHz still held inside the denoiser.
    EXPECT_GE(encoded, 3u * (8000 - 320));
    EXPECT_LE(encoded, 3u * 8000);
    // Speech chunks come from the same denoised 16 kHz stream, which is a third of the encoder's
    // samples.
    EXPECT_EQ(out.chunks().size(), encoded / 3 / 4000);
}

}  // namespace
}  // namespace zt
