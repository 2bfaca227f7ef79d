/*
 * Runs one audio source's capture thread. It opens the stream and, on the microphone, attaches the
 * denoiser once its model is ready. In a loop it drains every ready packet, converts it with
 * packet_to_mono and hands it to PacketRouter::route. route resamples the sound for the encoder
 * and the speech chunker, pads missing time with silence and returns a level, which the loop
 * stores in the shared meter. Silence and stream failures go to the job's error slot;
 * run_capture_thread turns a failed loop into a warning and a slot message.
 */
#include "audio/capture_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/denoiser.h"
#include "audio/denoiser_model.h"
#include "audio/level.h"
#include "audio/resample.h"
#include "common/logging.h"

#include <fmt/format.h>

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::audio";

// A negative span is clamped to 0, so it cannot wrap the unsigned result.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto d = std::chrono::steady_clock::now() - since;
    if (d.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Gives the strength as a rounded percent for the log: 0.7 gives 70. NaN and values of zero or
// below give 0, because the negated comparison also catches NaN; huge values saturate.
std::uint32_t strength_pct(float strength) {
    const double pct = std::round(static_cast<double>(strength) * 100.0);
    if (!(pct > 0)) return 0;
    if (pct >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(pct);
}

template <typename T>
T load(const std::uint8_t* p) {
    // memcpy reads a value from the packet bytes at any alignment without breaking aliasing rules.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Names the suppressor this build carries: a build without the DPDFNet export must
// not claim it.
void log_denoiser_attached(float strength) {
    log::info(
        kTarget,
        embedded_denoiser_is_dpdfnet() ? "DPDFNet AI noise suppression attached to microphone stream"
                                       : "Classical noise suppression attached to microphone stream",
        {{"strength_pct", std::to_string(strength_pct(strength))}, {"model", std::string(embedded_denoiser_name())}});
}

}  // namespace

bool packet_to_mono(std::span<const std::uint8_t> bytes, const platform::AudioFormat& format, std::vector<float>& out) {
    out.clear();
    // Zero channels count as one, so the stride cannot be zero. Example: 2 channels of 16 bits
    // give a 4-byte stride, and 10 bytes make 2 frames with the last 2 bytes dropped.
    const std::size_t channels = format.channels <= 1 ? 1 : format.channels;
    const std::size_t width = format.bits_per_sample / 8;
    if (format.bits_per_sample != 16 && format.bits_per_sample != 32) return false;
    const std::size_t stride = channels * width;
    const std::size_t frames = bytes.size() / stride;
    out.resize(frames);
    const float inv = 1.0f / static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* p = bytes.data() + f * stride;
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c, p += width) {
            // 16-bit samples are scaled by 1/32768, so -32768 maps exactly to -1.0.
            if (width == 2)
                sum += static_cast<float>(load<std::int16_t>(p)) * (1.0f / 32768.0f);
            else if (format.kind == platform::SampleKind::Float)
                sum += load<float>(p);
            else
                sum += static_cast<float>(static_cast<double>(load<std::int32_t>(p)) * (1.0 / 2147483648.0));
        }
        // Channels are averaged before clamping: stereo 0.8 and 0.6 give 0.7.
        out[f] = std::clamp(sum * inv, -1.0f, 1.0f);
    }
    return true;
}

std::optional<std::uint32_t> PacketRouter::route(std::span<const std::uint8_t> bytes, Denoiser* denoiser,
                                                 const CaptureJob& job, std::uint64_t now_ms) {
    // mono_ is reused between packets. An unsupported width, or a packet shorter than one frame,
    // returns nothing and sends nothing.
    if (!packet_to_mono(bytes, format_, mono_) || mono_.empty()) return std::nullopt;
    const std::uint32_t rate = format_.sample_rate;

    std::vector<float> block48;
    std::vector<float> block16;
    // Without the denoiser, each consumer that is present gets its own resampling from the device
    // rate; the block for an absent consumer stays empty.
    if (!denoiser) {
        if (job.encoder) block48 = resample_block(mono_, rate, kEncoderRate);
        if (job.speech) block16 = resample_block(mono_, rate, kSpeechSampleRate);
    } else {
        // With the denoiser, the 16 kHz signal is cleaned first and the 48 kHz block is made from
        // the cleaned output. When the denoiser returns an empty block, the encoder gets nothing
        // this time.
        block16 = denoiser->process(resample_block(mono_, rate, kSpeechSampleRate));
        if (job.encoder && !block16.empty()) block48 = resample_block(block16, kSpeechSampleRate, kEncoderRate);
    }

    // The level is measured on the 16 kHz block when there is one, otherwise on the raw mono
    // samples.
    const std::uint32_t level = block_level(block16.empty() ? std::span<const float>(mono_) : block16);
    // A failed send means the consumer is gone: capture goes on for the others.
    if (!block48.empty()) {
        // This packet ends about now: whatever the source failed to deliver before it is silence.
        const std::uint64_t due = now_ms * (kEncoderRate / 1000);
        // Example: now_ms 1000 gives due 48000, and a 960-sample block starts at 47040. If 30000
        // had been sent, 47040 exceeds 30000 + 4800, so 17040 zeros go out first.
        const std::uint64_t start = due > block48.size() ? due - block48.size() : 0;
        if (start > sent48_ + kMaxGapSamples) {
            job.encoder->send(SampleBlock(start - sent48_, 0.0f));
            sent48_ = start;
        }
        // sent48_ counts zeros too, and the next packet's gap is measured against it.
        sent48_ += block48.size();
        job.encoder->send(std::move(block48));
    }
    // The chunker reads now_ms only when its buffer is empty, and it ignores an empty block16.
    if (job.speech)
        chunker_.push(
            block16, is_system_, [&] { return now_ms; },
            [&](SpeechChunk chunk) { job.speech->send(std::move(chunk)); });
    return level;
}

Result<> capture_loop(CaptureJob& job, bool is_system) {
    auto stream = platform::AudioCaptureStream::open(is_system ? platform::AudioSource::SystemSound
                                                               : platform::AudioSource::Microphone);
    if (!stream) return std::unexpected(std::move(stream.error()));

    const bool want_denoise = !is_system && job.denoise;
    // A model slot set in the job takes precedence over the program's embedded one.
    DenoiserModelSlot& model = job.denoiser_model ? *job.denoiser_model : denoiser_model_slot();
    std::optional<Denoiser> denoiser;
    if (want_denoise) {
        model.warm_up();  // returns at once; the model loads on its own thread
        // create may give nothing while the model is still loading; the loop tries again on each
        // wake-up below.
        denoiser = Denoiser::create(model, job.strength);
        if (denoiser) log_denoiser_attached(job.strength);
    }
    // Gap accounting starts at zero samples, so a stream that starts late has its leading gap
    // filled with silence on the first packet.
    PacketRouter router(stream->format(), is_system, elapsed_ms(job.started_at));
    std::vector<std::uint8_t> bytes;
    auto last_sound = std::chrono::steady_clock::now();
    bool told_quiet = false;

    while (!job.stop->load(std::memory_order_acquire)) {
        stream->wait(kCaptureWait);
        // Checked again after the wait, so a stop that came during the wait does not read another
        // batch.
        if (job.stop->load(std::memory_order_acquire)) break;
        if (want_denoise && !denoiser) {
            denoiser = Denoiser::create(model, job.strength);
            if (denoiser) log_denoiser_attached(job.strength);
        }

        // Every packet that is ready, not one per wake-up: a late wake-up must catch
        // up, or the backlog stays and every later stall drops sound. They are handled
        // as one block, which ends now; taken one by one, the first of a burst would
        // look late and have a gap filled in front of it that is not there.
        bytes.clear();
        bool any = false;
        while (stream->read_packet(bytes)) any = true;
        if (any) {
            last_sound = std::chrono::steady_clock::now();
            if (told_quiet) {
                told_quiet = false;
                log::info(kTarget, is_system ? "System sound delivers again" : "Microphone delivers again");
            }
            // The time is taken after the reads, so the combined block is treated as ending now.
            if (auto level = router.route(bytes, denoiser ? &*denoiser : nullptr, job, elapsed_ms(job.started_at)))
                job.level->store(*level, std::memory_order_relaxed);
        }
        if (!any) {
            // The stream is asked about failure only when nothing arrived; a failure ends the
            // loop, and run_capture_thread reports it.
            if (auto why = stream->failure()) return fail("capture stopped: " + *why);
            // told_quiet limits the report to once per silent stretch; sound arriving again clears
            // it.
            if (!told_quiet && std::chrono::steady_clock::now() - last_sound > kSilentSourceLimit) {
                told_quiet = true;
                log::warn(kTarget, is_system ? "System sound delivers nothing" : "Microphone delivers nothing");
                job.error->set(fmt::format("{}: {}", is_system ? "Системный звук" : "Микрофон", kSilentSourceText));
            }
            // With no packets, the meter decays from its last value instead of freezing; at 0 it
            // is left alone.
            const std::uint32_t level = job.level->load(std::memory_order_relaxed);
            if (level != 0) job.level->store(decayed_level(level), std::memory_order_relaxed);
        }
    }
    return {};
}

// The job is taken by value, so its senders are destroyed when this function returns, on success
// or failure.
void run_capture_thread(CaptureJob job, bool is_system) {
    auto r = capture_loop(job, is_system);
    if (r) return;
    const std::string text = r.error().message();
    log::warn(kTarget, is_system ? "System loopback capture error" : "Microphone capture error",
              {{"message", text}, {"error", r.error().chain()}});
    // The user sees the short message prefixed by the source, while the log keeps the full chain.
    job.error->set((is_system ? "Системный звук: " : "Микрофон: ") + text);
}

}  // namespace zt
