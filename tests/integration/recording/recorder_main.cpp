// A recording run in its own process, for tests that must kill it or read its
// log: a moving picture and a 440 Hz microphone tone, started and stopped the
// way the session control does it.
//   recorder OUT.webm WIDTH HEIGHT FPS SECONDS   (SECONDS 0: until killed)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/logging.h"
#include "recording/audio_thread.h"
#include "recording/video_thread.h"
#include "synthetic_media.h"

using namespace zt;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s OUT WIDTH HEIGHT FPS SECONDS\n", argv[0]);
        return 2;
    }
    (void)log::install_logging();
    const std::uint32_t width = std::atoi(argv[2]), height = std::atoi(argv[3]), fps = std::atoi(argv[4]);
    const int seconds = std::atoi(argv[5]);

    // Exit status 3 means the output file or the muxer could not be created; 2 is a usage error,
    // and 4 and 5 come from the end of the run.
    auto writer = BufferedFileWriter::create(argv[1]);
    if (!writer) return 3;
    auto muxer = WebmMuxer::create(std::move(*writer), width, height, true);
    if (!muxer) return 3;
    SharedMuxer shared(std::move(*muxer));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto started_at = SteadyClock::now();
    auto mic = make_channel<SampleBlock>();
    auto sys = make_channel<SampleBlock>();

    std::atomic<bool> feeding{true};
    // Sends 480 samples every 10 ms, which is 48,000 a second, on a fixed sleep_until schedule so
    // late wakeups do not drift; the tone's phase follows the running sample count.
    std::jthread feeder([&, tx = mic.sender] {
        std::size_t sent = 0;
        for (auto next = SteadyClock::now(); feeding; next += std::chrono::milliseconds(10)) {
            std::this_thread::sleep_until(next);
            tx.send(test::tone_block(440, sent, 480));
            sent += 480;
        }
    });
    auto audio = spawn_audio_thread({stop, shared, std::move(mic.receiver), std::move(sys.receiver), true, false});
    std::uint64_t n = 0;
    VideoThreadInput vin{
        .stop_flag = stop,
        .muxer = shared,
        .read = {},
        .grab = [&n, width, height]() -> Result<Image> { return test::moving_picture(width, height, n++); },
        .width = width,
        .height = height,
        .fps = fps,
        .started_at = started_at,
        .encoder_threads = 2};
    auto video = spawn_video_thread(std::move(vin));
    // The flush matters: a parent reading stdout through a pipe waits for this line before it
    // watches the file.
    std::printf("recording started\n");
    std::fflush(stdout);

    // With SECONDS 0 the process never stops on its own and the muxer is never finished, so a kill
    // leaves the file as it was last flushed.
    if (seconds == 0) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The stop comes first, then the feeder ends, then both threads are joined; only after that is
    // the muxer taken back from the shared handle and finished.
    stop->store(true);
    feeding = false;
    feeder.join();
    video.join();
    audio.join();
    auto taken = shared.take();
    // Status 4 means the muxer could not be taken back; 5 means finishing the file failed.
    if (!taken || !*taken) return 4;
    if (auto r = WebmMuxer::finish(std::move(**taken)); !r) return 5;
    std::printf("recording finished\n");
    return 0;
}
