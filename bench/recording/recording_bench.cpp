// Our video thread against ffmpeg's x11grab + libsvtav1 on the same moving
// Xvfb screen, one after the other in the same run, printed as ratios.
//   recording_bench                    run the comparison (ZT_BENCH_SECONDS, ZT_BENCH_PRESETS)
//   recording_bench --ours D OUT S P   one recording of display D for S seconds at preset P
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "recording/video_thread.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "x11_screen.h"

extern char** environ;

namespace zt::bench {
namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr std::uint32_t kQp = 27;  // the same quantizer our encoder settings use

struct ChildRun {
    int status = -1;
    double cpu_s = 0, wall_s = 0;
};

// Runs a program and waits for it, with its own CPU time from wait4.
ChildRun run_measured(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildRun r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return r;
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.cpu_s = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
    return r;
}

std::string capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

long video_packets(const std::filesystem::path& f) {
    auto out = capture("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                       f.string() + "'");
    return std::strtol(out.c_str(), nullptr, 10);
}

int record_ours(const std::string& display, const std::string& out, int seconds, int preset) {
    auto grabber = ShmGrabber::open(display, kWidth, kHeight);
    if (!grabber) return 3;
    auto writer = BufferedFileWriter::create(out);
    if (!writer) return 3;
    auto muxer = WebmMuxer::create(std::move(*writer), kWidth, kHeight, false);
    if (!muxer) return 3;
    SharedMuxer shared(std::move(*muxer));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    VideoThreadInput in{stop, shared, [&] { return grabber->grab(); }, kWidth, kHeight, kFps, SteadyClock::now()};
    in.preset = preset;
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop->store(true);
    });
    auto r = run_video_thread(std::move(in));
    timer.join();
    auto taken = shared.take();
    if (!r || !taken || !*taken || !WebmMuxer::finish(std::move(**taken))) return 4;
    return 0;
}

int compare() {
    const int seconds = std::getenv("ZT_BENCH_SECONDS") ? std::atoi(std::getenv("ZT_BENCH_SECONDS")) : 20;
    std::vector<int> presets;
    std::istringstream list(std::getenv("ZT_BENCH_PRESETS") ? std::getenv("ZT_BENCH_PRESETS") : "13");
    for (int p; list >> p;) presets.push_back(p);

    test::Xvfb xvfb(kWidth, kHeight, 24);
    ScreenAnimator animator(xvfb.display(), kWidth, kHeight);
    test::TempDir dir;
    const double due = double(seconds) * kFps;
    std::printf("%dx%d at %u fps for %d s, qp %u, %u encoder threads\n", kWidth, kHeight, kFps, seconds, kQp,
                default_encoder_threads());
    std::printf("%-6s | %-28s | %-28s | %s\n", "preset", "ours: frames/due cpu_s MB", "ffmpeg: frames/due cpu_s MB",
                "ratios ours/ffmpeg: frames cpu size");
    for (int preset : presets) {
        auto ours_file = dir / fmt::format("ours_{}.webm", preset);
        auto peer_file = dir / fmt::format("ffmpeg_{}.webm", preset);
        auto ours = run_measured({"/proc/self/exe", "--ours", xvfb.display(), ours_file.string(),
                                  std::to_string(seconds), std::to_string(preset)});
        // Same encoder, preset, quantizer, structure, tiles and threads; frames passed
        // through as grabbed (no duplication), so frame counts compare.
        auto peer = run_measured(
            {"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-framerate", std::to_string(kFps), "-video_size",
             fmt::format("{}x{}", kWidth, kHeight), "-i", xvfb.display(), "-t", std::to_string(seconds),
             "-fps_mode", "passthrough", "-c:v", "libsvtav1", "-preset", std::to_string(preset), "-svtav1-params",
             fmt::format("pred-struct=1:rc=0:aq-mode=0:qp={}:tile-columns=1:tile-rows=1:lp={}:keyint={}:irefresh-type=2",
                         kQp, default_encoder_threads(), 2 * kFps - 1),
             "-an", peer_file.string()});
        if (ours.status != 0 || peer.status != 0) {
            std::printf("%-6d | run failed: ours %d, ffmpeg %d\n", preset, ours.status, peer.status);
            continue;
        }
        const long of = video_packets(ours_file), pf = video_packets(peer_file);
        const double omb = std::filesystem::file_size(ours_file) / 1e6, pmb = std::filesystem::file_size(peer_file) / 1e6;
        std::printf("%-6d | %4ld/%-4.0f %6.1f %7.2f      | %4ld/%-4.0f %6.1f %7.2f      | %.3f %.2f %.2f\n", preset, of,
                    due, ours.cpu_s, omb, pf, due, peer.cpu_s, pmb, (of / due) / (pf / due), ours.cpu_s / peer.cpu_s,
                    omb / pmb);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace
}  // namespace zt::bench

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--ours")
        return zt::bench::record_ours(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    return zt::bench::compare();
}
