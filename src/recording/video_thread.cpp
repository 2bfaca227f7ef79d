#include "recording/video_thread.h"

#include <optional>
#include <thread>

#include "common/logging.h"
#include "platform/api/screen.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::webm";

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
    return [reader, x, y, width, height](std::span<std::uint8_t> pixels) -> Result<> {
        if (!*reader || (*reader)->broken()) {
            reader->reset();
            auto opened = platform::ScreenReader::open();
            if (!opened) return std::unexpected(std::move(opened.error()));
            reader->emplace(std::move(*opened));
        }
        return (*reader)->read_bgra(x, y, width, height, pixels);
    };
}

Result<VideoThreadStats> run_video_thread(VideoThreadInput in) {
    Av1EncoderSettings settings;
    settings.width = in.width;
    settings.height = in.height;
    settings.fps = in.fps;
    settings.preset = in.preset;
    settings.threads = in.encoder_threads;
    auto encoder = Av1Encoder::create(settings);
    if (!encoder) return std::unexpected(std::move(encoder.error()).context("create AV1 encoder context"));

    VideoThreadStats stats;
    FrameSchedule schedule(SteadyClock::now(), in.fps);
    std::vector<std::uint64_t> frame_timestamps;
    I420Planes planes;
    const std::size_t frame_bytes = std::size_t{in.width} * in.height * 4;
    std::vector<std::uint8_t> pixels(in.read ? frame_bytes : 0);

    while (!in.stop_flag->load(std::memory_order_acquire)) {
        if (auto wait = schedule.next(SteadyClock::now())) std::this_thread::sleep_until(*wait);
        const std::uint64_t t = elapsed_ms(in.started_at, SteadyClock::now());

        // A failed grab (or one of the wrong size) skips this frame; the next one tries again.
        if (in.read) {
            if (!in.read(pixels)) {
                ++stats.grab_failures;
                continue;
            }
            if (in.read_order == PixelOrder::Bgra)
                bgra_to_i420(pixels, in.width, in.height, planes);
            else
                rgba_to_i420(pixels, in.width, in.height, planes);
        } else {
            auto frame = in.grab();
            if (!frame || frame->width != in.width || frame->height != in.height || frame->rgba.size() < frame_bytes) {
                ++stats.grab_failures;
                continue;
            }
            rgba_to_i420(frame->rgba, in.width, in.height, planes);
        }

        const std::uint64_t index = frame_timestamps.size();
        frame_timestamps.push_back(t);
        if (!encoder->send_frame(planes, index)) {
            // The refused frame is lost; its timestamp slot stays so indices keep matching.
            ++stats.frames_refused;
            continue;
        }
        ++stats.frames_sent;
        if (auto r = drain(*encoder, in.muxer, frame_timestamps, in.fps, stats); !r)
            return std::unexpected(std::move(r.error()).context("write video packet"));
    }

    if (auto r = encoder->send_end_of_stream(); !r)
        return std::unexpected(std::move(r.error()).context("flush AV1 encoder"));
    if (auto r = drain(*encoder, in.muxer, frame_timestamps, in.fps, stats); !r)
        return std::unexpected(std::move(r.error()).context("write video packet"));
    return stats;
}

std::jthread spawn_video_thread(VideoThreadInput input) {
    return std::jthread([in = std::move(input)]() mutable {
        auto r = run_video_thread(std::move(in));
        if (!r) log::error(kTarget, "AV1 video encoder thread error", {{"error", r.error().chain()}});
    });
}

}  // namespace zt
