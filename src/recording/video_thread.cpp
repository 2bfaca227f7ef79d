#include "recording/video_thread.h"

#include <future>
#include <optional>
#include <thread>

#include "common/logging.h"
#include "platform/api/screen.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::webm";
// How long before an expected restart its encoder starts being made: setting one up
// at 1080p takes about 50 ms of a free core, several times that on a loaded machine.
constexpr std::uint64_t kPrepareAheadMs = 500;

// Writes every packet the encoder has ready. Statuses other than a packet end
// the drain; a failure is only logged, a muxer write error is returned.
Result<> drain(Av1Encoder& encoder, const SharedMuxer& muxer, const std::vector<std::uint64_t>& frame_timestamps,
               std::uint32_t fps, VideoThreadStats& stats) {
    for (;;) {
        auto r = encoder.receive();
        if (auto* status = std::get_if<Av1Status>(&r)) {
            if (*status == Av1Status::Failure)
                log::warn(kTarget, "AV1 encoder receive failed", {{"e", to_string(*status)}});
            return {};
        }
        auto& packet = std::get<Av1Packet>(r);
        std::uint64_t t = packet_time_ms(frame_timestamps, packet.frame_index, fps);
        if (auto w = muxer.write_video(t, packet.key, packet.data); !w) return w;
        ++stats.packets_written;
    }
}

}  // namespace

FrameReader screen_frame_reader(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    auto reader = std::make_shared<std::optional<platform::ScreenReader>>();
    return [reader, x, y, width, height](platform::BgraRows& picture) -> Result<std::optional<platform::ChangedRows>> {
        if (!*reader || (*reader)->broken()) {
            reader->reset();
            auto opened = platform::ScreenReader::open();
            if (!opened) return std::unexpected(std::move(opened.error()));
            reader->emplace(std::move(*opened));
        }
        return (*reader)->refresh_bgra(x, y, width, height, picture);
    };
}

Result<VideoThreadStats> run_video_thread(VideoThreadInput in) {
    FrameGate gate(in.fps);
    Av1EncoderSettings settings;
    settings.width = in.width;
    settings.height = in.height;
    settings.fps = in.fps;
    settings.preset = in.preset;
    settings.threads = in.encoder_threads;
    settings.key_frame_interval = gate.key_frame_interval();
    auto encoder = Av1Encoder::create(settings);
    if (!encoder) return std::unexpected(std::move(encoder.error()).context("create AV1 encoder context"));

    VideoThreadStats stats;
    FrameSchedule schedule(SteadyClock::now(), in.fps);
    std::vector<std::uint64_t> frame_timestamps;
    I420Planes planes;
    const std::size_t frame_bytes = std::size_t{in.width} * in.height * 4;
    // Set while the planes may not match the pixels: at the start and after a failed read.
    bool convert_whole = true;

    // Takes the next picture into the planes; false when it equals the last one.
    auto take_picture = [&]() -> Result<bool> {
        if (in.read) {
            platform::BgraRows picture;
            auto changed = in.read(picture);
            if (!changed || picture.data == nullptr || picture.width != in.width || picture.height != in.height) {
                convert_whole = true;
                if (!changed) return std::unexpected(std::move(changed.error()));
                return fail("read picture of the wrong size");
            }
            const bool any = convert_whole || changed->has_value();
            if (!any) return false;
            std::uint32_t top = 0, bottom = in.height;
            if (!convert_whole && in.read_order == PixelOrder::Bgra) top = (*changed)->top, bottom = (*changed)->bottom;
            if (in.read_order == PixelOrder::Rgba)
                rgba_to_i420_rows(picture.data, picture.stride, in.width, in.height, top, bottom, planes);
            else
                bgra_to_i420_rows(picture.data, picture.stride, in.width, in.height, top, bottom, planes);
            convert_whole = false;
            return true;
        }
        auto frame = in.grab();
        if (!frame) return std::unexpected(std::move(frame.error()));
        if (frame->width != in.width || frame->height != in.height || frame->rgba.size() < frame_bytes)
            return fail("grabbed frame of the wrong size");
        rgba_to_i420(frame->rgba, in.width, in.height, planes);
        return true;
    };

    // The encoder is handed the planes with the grab time `t`; a refused frame is lost
    // but keeps its timestamp slot so indices keep matching.
    auto send = [&](std::uint64_t t) -> Result<> {
        const std::uint64_t index = frame_timestamps.size();
        frame_timestamps.push_back(t);
        if (!encoder->send_frame(planes, index)) {
            ++stats.frames_refused;
            return {};
        }
        ++stats.frames_sent;
        gate.sent(t);
        if (auto r = drain(*encoder, in.muxer, frame_timestamps, in.fps, stats); !r)
            return std::unexpected(std::move(r.error()).context("write video packet"));
        return {};
    };

    // Setting an encoder up and ending one each take tens of milliseconds: for a restart
    // the fresh one is made ahead and the old one ended on threads of their own, so the
    // ticks after it are not held up (they would find less changed and be left out).
    // The spare counts the frames the pace at its making asked for.
    std::future<Result<Av1Encoder>> spare;
    std::uint32_t spare_interval = 0;
    std::optional<std::uint64_t> spare_key_ms;  // the key frame before which it was made
    std::future<void> ending;
    auto make_encoder = [settings](std::uint32_t key_interval) {
        Av1EncoderSettings s = settings;
        s.key_frame_interval = key_interval;
        return Av1Encoder::create(s);
    };
    // One encoder ends at a time, on a thread of its own. What the task captured is
    // moved into its body, so that it ends there and not with the future.
    auto end_later = [&](auto task) {
        if (ending.valid()) ending.wait();
        ending = std::async(std::launch::async, std::move(task));
    };
    auto end_encoder = [&](Av1Encoder old) {
        end_later([old = std::move(old)]() mutable { Av1Encoder gone(std::move(old)); });
    };
    // Without waiting for it to be made.
    auto discard_spare = [&] {
        end_later([made = std::move(spare)]() mutable { auto gone = made.get(); });
        ++stats.spares_unused;
    };
    auto prepare_spare = [&](std::uint64_t t) {
        // The count gave the key frame the spare was made for: it is not held (it is a
        // whole encoder's memory) until some later restart.
        if (spare.valid() && gate.last_key_ms() != spare_key_ms) discard_spare();
        const auto at = gate.restart_expected_at(t);
        if (spare.valid() || !at || t + kPrepareAheadMs < *at) return;
        spare_interval = gate.fresh_interval(t);
        spare_key_ms = gate.last_key_ms();
        spare = std::async(std::launch::async, make_encoder, spare_interval);
    };

    // Every packet of the running encoder out (they come before the fresh one's), then a
    // fresh one whose first frame is a key frame.
    auto restart = [&]() -> Result<> {
        const auto began = SteadyClock::now();
        if (auto r = encoder->send_end_of_stream(); !r)
            return std::unexpected(std::move(r.error()).context("flush AV1 encoder"));
        if (auto r = drain(*encoder, in.muxer, frame_timestamps, in.fps, stats); !r)
            return std::unexpected(std::move(r.error()).context("write video packet"));
        // A spare made for another pace than now would restart again soon: made anew.
        const std::uint32_t wanted = gate.restart_interval();
        if (spare.valid() && (2 * spare_interval <= wanted || spare_interval >= 2 * wanted)) discard_spare();
        const std::uint32_t interval = spare.valid() ? spare_interval : wanted;
        auto fresh = spare.valid() ? spare.get() : make_encoder(interval);
        if (!fresh) return std::unexpected(std::move(fresh.error()).context("create AV1 encoder context"));
        end_encoder(std::move(*encoder));
        encoder = std::move(fresh);
        gate.set_encoder_interval(interval);
        ++stats.encoder_restarts;
        stats.restart_ms += elapsed_ms(began, SteadyClock::now());
        return {};
    };

    while (!in.stop_flag->load(std::memory_order_acquire)) {
        const auto due = schedule.deadline();
        if (SteadyClock::now() - due >= FrameSchedule::interval(in.fps)) ++stats.ticks_late;
        if (auto wait = schedule.next(SteadyClock::now())) {
            std::this_thread::sleep_until(*wait);
            // Stopped meanwhile: the closing frame below is taken now, not a tick later.
            if (in.stop_flag->load(std::memory_order_acquire)) break;
        }
        const std::uint64_t t = elapsed_ms(in.started_at, SteadyClock::now());

        // A failed grab (or one of the wrong size) skips this frame; the next one tries again.
        auto changed = take_picture();
        if (!changed) {
            ++stats.grab_failures;
            continue;
        }
        const auto decision = gate.at_tick(t, *changed);
        if (decision == FrameGate::Decision::Skip) {
            ++stats.frames_unchanged;
            prepare_spare(t);
            continue;
        }
        if (decision == FrameGate::Decision::Restart) {
            if (auto r = restart(); !r) return std::unexpected(std::move(r.error()));
        }
        if (auto r = send(t); !r) return std::unexpected(std::move(r.error()));
        prepare_spare(t);
    }
    // A still picture at the stop: one more frame at the stop time, so the video lasts as long as the recording.
    if (const std::uint64_t t = elapsed_ms(in.started_at, SteadyClock::now()); gate.closing_frame_due(t)) {
        if (auto changed = take_picture(); !changed) {
            ++stats.grab_failures;
        } else if (auto r = send(t); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }

    if (auto r = encoder->send_end_of_stream(); !r)
        return std::unexpected(std::move(r.error()).context("flush AV1 encoder"));
    if (auto r = drain(*encoder, in.muxer, frame_timestamps, in.fps, stats); !r)
        return std::unexpected(std::move(r.error()).context("write video packet"));
    log::info(kTarget, "video thread finished",
              {{"frames", std::to_string(stats.frames_sent)},
               {"unchanged", std::to_string(stats.frames_unchanged)},
               {"encoder_restarts", std::to_string(stats.encoder_restarts)},
               {"restart_ms", std::to_string(stats.restart_ms)},
               {"spares_unused", std::to_string(stats.spares_unused)},
               {"late", std::to_string(stats.ticks_late)},
               {"grab_failures", std::to_string(stats.grab_failures)}});
    return stats;
}

std::jthread spawn_video_thread(VideoThreadInput input) {
    return std::jthread([in = std::move(input)]() mutable {
        auto r = run_video_thread(std::move(in));
        if (!r) log::error(kTarget, "AV1 video encoder thread error", {{"error", r.error().chain()}});
    });
}

}  // namespace zt
