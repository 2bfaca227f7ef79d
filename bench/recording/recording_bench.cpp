// A whole recording as the program makes it, against ffmpeg in the same run:
// 1080p30 of a moving Xvfb screen with microphone and system sound (espeak-ng
// voices played into a private PulseAudio), ours with the denoiser and live
// transcription on, ffmpeg with x11grab + pulse + libsvtav1 + libopus at matching
// settings (and no transcription). Printed: frames delivered / due, audio against
// video at the end, CPU seconds, and how long the stop took.
// With ZT_BENCH_SCENE=desktop the screen is an ordinary desktop instead (still, with a
// terminal printing a line a second and a blinking cursor) and both record video only.
//   recording_bench                            run the comparison (ZT_BENCH_SECONDS, default 60;
//                                              ZT_BENCH_TOGETHER=1 records both at once)
//   recording_bench --ours DIR SECONDS SCENE   one recording through the session control, into DIR
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/frame_steps.h"
#include "common/logging.h"
#include "app/recording_session.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "x11_screen.h"

extern char** environ;

namespace zt::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr std::uint32_t kQp = 27;  // the quantizer our encoder settings use

struct ChildRun {
    int status = -1;
    double cpu_s = 0, wall_s = 0;
};

// Runs a program and waits for it, with its own CPU time from wait4; its standard
// output goes to `out` when one is named.
ChildRun run_measured(const std::vector<std::string>& args, const fs::path& out = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildRun r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto t0 = Clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return r;
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    r.wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.cpu_s = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
    return r;
}

struct Packets {
    long count = 0;
    double end_s = 0;  // the last packet's end
};

Packets packets(const fs::path& f, const char* stream) {
    auto r = test::run_process({{"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                 "packet=pts_time,duration_time", "-of", "csv=p=0", f.string()}},
                               std::chrono::minutes(2));
    Packets p;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        double pts = 0, dur = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &dur) < 1) continue;
        ++p.count;
        p.end_s = std::max(p.end_s, pts + dur);
    }
    return p;
}

// The child: a headless program state recording the full screen through the
// session control, so grab, capture, denoiser, worker and overlay are the product's.
int record_ours(const fs::path& dir, int seconds, std::string_view scene) {
    const bool desktop = scene == "desktop", live = scene == "motion";
    // The video thread's closing line (frames, unchanged ticks, encoder restarts) goes to standard output.
    (void)log::install_logging();
    AppConfig cfg;
    cfg.save_videos_dir = dir;
    cfg.models_dir = fs::path(ZT_TINY_MODEL).parent_path();
    cfg.selected_model = fs::path(ZT_TINY_MODEL).filename().string();
    cfg.whisper_language = WhisperLanguage::Russian;
    cfg.compute_preference = ComputePreference::Cpu;
    cfg.record_fps = kFps;
    cfg.ai_denoise_mic = !desktop;
    cfg.enable_live_transcription = live;
    cfg.capture_microphone = !desktop;
    cfg.capture_system_audio = !desktop;
    AppState state(std::move(cfg), make_channel<WorkerMessage>(), std::make_shared<FrameEventQueue>());
    start_video_recording(state, CaptureRect{0, 0, kWidth, kHeight});
    if (!state.recording) {
        std::fprintf(stderr, "%s\n", state.status.text.c_str());
        return 3;
    }
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        show_capture_errors(state);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const auto t0 = Clock::now();
    stop_session(state);
    const double stop_s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!state.finished_dialog || !state.finished_dialog->video) {
        std::fprintf(stderr, "%s\n", state.status.text.c_str());
        return 4;
    }
    std::printf("stop_s=%.3f entries=%zu duration_s=%.3f\n", stop_s, state.finished_dialog->phrases,
                state.finished_dialog->video->duration_s);
    return 0;
}

// Plays the two voices in turn for as long as it lives: "Я" into the microphone,
// the other side as system sound.
class Conversation {
public:
    Conversation(const test::PulseServer& pulse, fs::path me, fs::path other)
        : thread_([&pulse, me = std::move(me), other = std::move(other)](std::stop_token stop) {
              for (int turn = 0; !stop.stop_requested(); ++turn) {
                  auto player = turn % 2 ? pulse.play(other, "speaker") : pulse.play(me, "micfeed");
                  while (!stop.stop_requested() && !player->wait_for(std::chrono::milliseconds(100))) {
                  }
              }
          }) {}

private:
    std::jthread thread_;
};

fs::path speak(const test::TempDir& dir, const char* name, const char* text, const char* voice) {
    fs::path wav = dir / name;
    test::speak(wav, text, voice);
    return wav;
}

// The animator's paint number stamped in each frame of `file`, in file order.
std::vector<unsigned> stamps_shown(const fs::path& file) {
    constexpr unsigned bits = ScreenAnimator::kStampBits, block = ScreenAnimator::kStampBlock;
    auto r = test::run_process(
        {{"ffmpeg", "-v", "error", "-i", file.string(), "-fps_mode", "passthrough", "-vf",
          fmt::format("crop={}:{}:{}:{}", bits * block, block, ScreenAnimator::kStampX, ScreenAnimator::kStampY), "-f",
          "rawvideo", "-pix_fmt", "gray", "-"}},
        std::chrono::seconds(300));
    std::vector<unsigned> out;
    const std::size_t frame = std::size_t{bits} * block * block;
    for (std::size_t at = 0; r.status == 0 && at + frame <= r.out.size(); at += frame) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < bits; ++bit) {
            // The middle of the block: the edges blur into the neighbours.
            const auto* p = reinterpret_cast<const unsigned char*>(r.out.data()) + at + (block / 2) * bits * block +
                            bit * block + block / 2;
            if (*p > 128) n |= 1u << bit;
        }
        out.push_back(n);
    }
    return out;
}

// The video thread's closing line: frames it sent and ticks it left out because the
// picture had not changed. Together they are the ticks it took.
struct TickCounts {
    long frames = -1, unchanged = -1, late = -1;
    long taken() const { return frames < 0 || unchanged < 0 ? -1 : frames + unchanged; }
};

// Prints the child's output, as if it had written it here, and reads its closing line.
TickCounts echo_and_count_ticks(const fs::path& log) {
    TickCounts c;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::printf("%s\n", line.c_str());
        if (line.find("video thread finished") == std::string::npos) continue;
        auto field = [&](const char* name) {
            const auto at = line.find(std::string(" ") + name + "=");
            return at == std::string::npos ? -1L : std::atol(line.c_str() + at + std::strlen(name) + 2);
        };
        c.frames = field("frames");
        c.unchanged = field("unchanged");
        c.late = field("late");
    }
    return c;
}

int compare() {
    const int seconds = std::getenv("ZT_BENCH_SECONDS") ? std::atoi(std::getenv("ZT_BENCH_SECONDS")) : 60;
    const bool desktop = std::getenv("ZT_BENCH_SCENE") && std::string(std::getenv("ZT_BENCH_SCENE")) == "desktop";
    test::Xvfb xvfb(kWidth, kHeight, 24);
    test::ScopedEnv display("DISPLAY", xvfb.display());
    std::optional<ScreenAnimator> animator;
    std::optional<DesktopScene> scene;
    if (desktop)
        scene.emplace(xvfb.display(), kWidth, kHeight);
    else
        animator.emplace(xvfb.display(), kWidth, kHeight);
    test::PulseServer pulse;
    test::TempDir dir;
    std::optional<Conversation> talk;
    if (!desktop) {
        const auto me = speak(dir, "me.wav", "Добрый день, коллеги. Сегодня мы обсудим план работ на неделю.", "ru");
        const auto other = speak(dir, "other.wav", "Здравствуйте. Я согласен с планом, начнём с отчёта.", "ru+f3");
        talk.emplace(pulse, me, other);
    }

    // Same encoder, preset, quantizer, structure, tiles and threads; frames passed through
    // as grabbed; the two sources mixed to mono 48 kHz, Opus in 20 ms frames at libopus's
    // own default rate for mono (about 51 kb/s).
    const fs::path peer_file = dir / "ffmpeg.webm";
    std::vector<std::string> args{"ffmpeg",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-thread_queue_size",
                                  "512",
                                  "-f",
                                  "x11grab",
                                  "-framerate",
                                  std::to_string(kFps),
                                  "-video_size",
                                  fmt::format("{}x{}", kWidth, kHeight),
                                  "-i",
                                  xvfb.display()};
    if (!desktop)
        args.insert(args.end(), {"-thread_queue_size", "512", "-f", "pulse", "-i", "mic", "-thread_queue_size", "512",
                                 "-f", "pulse", "-i", "speaker.monitor", "-filter_complex",
                                 "[1:a][2:a]amix=inputs=2:normalize=0[a]", "-map", "0:v", "-map", "[a]"});
    args.insert(
        args.end(),
        {"-t", std::to_string(seconds), "-fps_mode", "passthrough", "-c:v", "libsvtav1", "-preset", "13",
         "-svtav1-params",
         fmt::format("pred-struct=1:rc=0:aq-mode=0:qp={}:tile-columns=1:tile-rows=1:lp={}:keyint={}:irefresh-type=2",
                     kQp, default_encoder_threads(), 2 * kFps - 1)});
    if (!desktop)
        args.insert(args.end(), {"-c:a", "libopus", "-ac", "1", "-ar", "48000", "-b:a", "51k", "-frame_duration", "20",
                                 "-application", "audio"});
    args.push_back(peer_file.string());
    // ZT_BENCH_TOGETHER=1: both record at once, so their files sample the same screen
    // (each then has the other's load too); otherwise one after the other.
    const bool together = std::getenv("ZT_BENCH_TOGETHER") && std::string(std::getenv("ZT_BENCH_TOGETHER")) == "1";
    fs::create_directory(dir / "ours");
    const unsigned paints_before = animator ? animator->paints() : 0;
    const fs::path ours_log = dir / "ours.log";
    auto ours_run = std::async(together ? std::launch::async : std::launch::deferred, [&] {
        return run_measured({"/proc/self/exe", "--ours", (dir / "ours").string(), std::to_string(seconds),
                             desktop ? "desktop" : "motion"},
                            ours_log);
    });
    if (!together) ours_run.wait();
    const unsigned paints_after_ours = animator ? animator->paints() : 0;
    const auto peer = run_measured(args);
    const auto ours = ours_run.get();
    fs::path ours_file;
    for (const auto& e : fs::directory_iterator(dir / "ours"))
        if (e.path().extension() == ".webm") ours_file = e.path();
    const unsigned paints_during_ours =
        (together ? animator ? animator->paints() : 0 : paints_after_ours) - paints_before;
    const TickCounts ticks = echo_and_count_ticks(ours_log);
    // In full motion, ours once more without live transcription, which ffmpeg does not do:
    // the recording itself (grab, sound with the denoiser, both encoders) against its peer.
    std::optional<ChildRun> plain;
    fs::path plain_file;
    TickCounts plain_ticks;
    if (!desktop) {
        fs::create_directory(dir / "plain");
        plain = run_measured(
            {"/proc/self/exe", "--ours", (dir / "plain").string(), std::to_string(seconds), "motion-no-stt"},
            dir / "plain.log");
        plain_ticks = echo_and_count_ticks(dir / "plain.log");
        for (const auto& e : fs::directory_iterator(dir / "plain"))
            if (e.path().extension() == ".webm") plain_file = e.path();
        if (plain->status != 0 || plain_file.empty()) {
            std::printf("run without live transcription failed: %d\n", plain->status);
            return 1;
        }
    }

    if (ours.status != 0 || peer.status != 0 || ours_file.empty()) {
        std::printf("run failed: ours %d, ffmpeg %d\n", ours.status, peer.status);
        return 1;
    }
    // How many of the animator's paints each file shows: x11grab encodes every grab, so
    // its count is what the X server put on screen per second under this load.
    if (animator) {
        std::vector<unsigned> shown[2];
        const std::pair<const char*, fs::path> files[2] = {{"ours", ours_file}, {"ffmpeg", peer_file}};
        for (int i = 0; i < 2; ++i) {
            auto& stamps = shown[i];
            stamps = stamps_shown(files[i].second);
            const std::size_t frames = stamps.size();
            std::sort(stamps.begin(), stamps.end());
            stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
            std::printf("%-8s | %zu frames show %zu distinct paints (%.1f a second)", files[i].first, frames,
                        stamps.size(), stamps.size() / double(seconds));
            if (i == 0)
                std::printf("; the animator painted %u times during our run (%.1f a second)", paints_during_ours,
                            paints_during_ours / double(seconds));
            std::printf("\n");
        }
        // Recorded at once, the paints one file shows and the other does not: a grab
        // lands at a different moment, so a few either way are expected.
        if (together) {
            std::vector<unsigned> only_ffmpeg, only_ours;
            std::set_difference(shown[1].begin(), shown[1].end(), shown[0].begin(), shown[0].end(),
                                std::back_inserter(only_ffmpeg));
            std::set_difference(shown[0].begin(), shown[0].end(), shown[1].begin(), shown[1].end(),
                                std::back_inserter(only_ours));
            std::printf("paints only ffmpeg shows: %zu; only ours: %zu\n", only_ffmpeg.size(), only_ours.size());
        }
    }
    const Packets ov = packets(ours_file, "v:0"), oa = packets(ours_file, "a:0");
    const Packets pv = packets(peer_file, "v:0"), pa = packets(peer_file, "a:0");
    if (desktop)
        std::printf("ordinary desktop (still, a terminal line a second, a blinking cursor), video only: ");
    else
        std::printf("full motion, ours with denoiser and live transcription (tiny test model): ");
    std::printf("%u×%u at %u fps for %d s, preset 13, qp %u, %u encoder threads\n", kWidth, kHeight, kFps, seconds, kQp,
                default_encoder_threads());
    // Frames due over the video's own span: the two runs start and stop a little differently.
    std::printf("%-8s | %-14s | %-9s | %-9s | %-22s | %-8s\n", "", "frames/due", "video s", "audio s",
                "audio end - video end", "CPU s");
    for (const auto& [name, v, a, cpu] :
         {std::tuple{"ours", ov, oa, ours.cpu_s}, std::tuple{"ffmpeg", pv, pa, peer.cpu_s}})
        std::printf("%-8s | %5ld/%-8.0f | %9.3f | %9.3f | %+19.0f ms | %8.1f\n", name, v.count, v.end_s * kFps, v.end_s,
                    a.end_s, (a.end_s - v.end_s) * 1000, cpu);
    std::printf("ratios ours/ffmpeg: frames %.3f, CPU %.2f\n", double(ov.count) / double(pv.count),
                ours.cpu_s / peer.cpu_s);
    Packets plv, pla;
    if (plain) {
        plv = packets(plain_file, "v:0"), pla = packets(plain_file, "a:0");
        std::printf(
            "ours without live transcription (denoiser on): %ld/%.0f frames, video %.3f s, audio %.3f s, "
            "CPU %.1f s, %.2f× ffmpeg's\n",
            plv.count, plv.end_s * kFps, plv.end_s, pla.end_s, plain->cpu_s, plain->cpu_s / peer.cpu_s);
    }
    // Our frames are the ticks whose picture had changed: every tick taken is either in
    // the file or equal to the frame before it, which stays on screen meanwhile.
    std::printf(
        "ours: ticks taken %ld of %.0f due (%ld frames + %ld unchanged, left out); %ld ticks a whole "
        "interval late\n",
        ticks.taken(), ov.end_s * kFps, ticks.frames, ticks.unchanged, ticks.late);
    // One line for the summary that scripts/run-benchmarks.sh prints at the end.
    std::printf(
        "row: | %d s of 1080p30 %s recording, CPU | %.1f s, %ld/%.0f frames, %ld ticks taken (%ld unchanged) | "
        "ffmpeg x11grab + libsvtav1: %.1f s, %ld/%.0f | %.2f× (≤ %s× ffmpeg) |\n",
        seconds, desktop ? "ordinary-desktop" : "full-motion", ours.cpu_s, ov.count, ov.end_s * kFps, ticks.taken(),
        ticks.unchanged, peer.cpu_s, pv.count, pv.end_s * kFps, ours.cpu_s / peer.cpu_s, desktop ? "0.2" : "0.85");
    if (plain)
        std::printf(
            "row: | %d s of 1080p30 full-motion recording without live transcription, CPU | %.1f s, %ld/%.0f frames, "
            "%ld ticks taken (%ld unchanged) | ffmpeg x11grab + libsvtav1: %.1f s, %ld/%.0f | %.2f× (≤ 0.85× "
            "ffmpeg) |\n",
            seconds, plain->cpu_s, plv.count, plv.end_s * kFps, plain_ticks.taken(), plain_ticks.unchanged, peer.cpu_s,
            pv.count, pv.end_s * kFps, plain->cpu_s / peer.cpu_s);
    std::fflush(stdout);
    return 0;
}

}  // namespace
}  // namespace zt::bench

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--ours")
        return zt::bench::record_ours(argv[2], std::atoi(argv[3]), argv[4]);
    return zt::bench::compare();
}
