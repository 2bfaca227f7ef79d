// The live worker against whisper.cpp's own whisper_full on the same tiny model and
// the same speech, in one run; then the worker beside a CPU load shaped like the
// recorder's encoders, with the live thread budget and with every core.
//
//   stt_live_bench [seconds of speech, default 30]
#include <whisper.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "stt/hardware.h"
#include "stt/live_transcription.h"
#include "stt/segmenter.h"
#include "stt/text_filter.h"
#include "stt/whisper_engine.h"

namespace {
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<float> espeak(const std::string& text, int pitch) {
    const std::string cmd = fmt::format(
        "espeak-ng -w /tmp/zt_bench.wav -v ru -p {} '{}' && sox /tmp/zt_bench.wav -r 16000 -c 1 -b 32 "
        "-e floating-point -t raw /tmp/zt_bench.f32",
        pitch, text);
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in("/tmp/zt_bench.f32", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Sentences with a second of silence between them, to `seconds` in all, whole chunks.
std::vector<float> speech_track(double seconds) {
    const char* lines[] = {"Добрый день, коллеги, начнём совещание", "Сегодня обсудим план на следующую неделю",
                           "Хорошо, тогда переходим ко второму вопросу", "Кто готов рассказать о результатах"};
    std::vector<float> track;
    for (int i = 0; track.size() < seconds * 16000; ++i) {
        auto s = espeak(lines[i % 4], 30 + 10 * (i % 4));
        track.insert(track.end(), s.begin(), s.end());
        track.insert(track.end(), 16000, 0.0f);
    }
    track.resize((track.size() / 4000) * 4000);
    return track;
}

// whisper_full on the final segments the worker decodes, with the same parameters.
// (Fed all at once, the worker's batching skips every partial but at most one.)
double raw_whisper_seconds(zt::WhisperState& state, const std::vector<float>& track, int threads, int& decodes) {
    zt::Segmenter seg;
    std::vector<std::vector<float>> inputs;
    for (std::size_t k = 0; k * 4000 < track.size(); ++k) {
        auto r = seg.push(std::span(track).subspan(k * 4000, 4000), k * 250);
        if (r.final) {
            if (auto in = zt::prepare_segment_input(r.final->samples)) inputs.push_back(std::move(*in));
        }
    }
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.language = "ru";
    p.no_context = true;
    p.print_progress = p.print_realtime = p.print_special = p.print_timestamps = false;
    p.suppress_blank = p.suppress_nst = true;
    p.entropy_thold = 2.4f;
    p.n_threads = threads;
    decodes = static_cast<int>(inputs.size());
    const auto t0 = Clock::now();
    for (const auto& in : inputs)
        whisper_full_with_state(state.context(), state.get(), p, in.data(), static_cast<int>(in.size()));
    return seconds_since(t0);
}

struct WorkerRun {
    double seconds = 0;
    std::size_t entries = 0;
};

// Feeds the track in real time (one chunk per 250 ms / speedup) from two "capture
// threads" worth of stamps; returns the time from the last chunk to the final entry.
WorkerRun live_worker(const std::vector<float>& track, int threads, double speedup) {
    zt::LiveTranscriptionParams p;
    p.model_path = ZT_TINY_MODEL;
    p.language = zt::WhisperLanguage::Russian;
    p.compute = zt::ComputePreference::Cpu;
    p.n_threads = threads;
    zt::LiveTranscription run(p);
    while (!run.cells().ready->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto t0 = Clock::now();
    const auto period = std::chrono::duration<double>(0.25 / speedup);
    for (std::size_t k = 0; k * 4000 < track.size(); ++k) {
        if (speedup > 0) std::this_thread::sleep_until(t0 + k * period);
        run.sender().send(zt::SpeechChunk{{track.begin() + k * 4000, track.begin() + (k + 1) * 4000}, k * 250, false});
    }
    const auto fed = Clock::now();
    auto entries = run.stop();
    return {speedup > 0 ? seconds_since(fed) : seconds_since(t0), entries.size()};
}

// A load shaped like the recorder's two encoder threads: counts work done until stopped.
class BusyLoad {
public:
    explicit BusyLoad(int threads) : t0_(Clock::now()) {
        for (int t = 0; t < threads; ++t) {
            pool_.emplace_back([this] {
                double x = 0;
                std::uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    for (int i = 0; i < 10000; ++i) x += std::sqrt(static_cast<double>(i + n));
                    ++n;
                }
                done_ += n;
                sink_ = x;
            });
        }
    }
    // Work units per second over the load's life.
    double stop() {
        stop_ = true;
        for (auto& t : pool_) t.join();
        return static_cast<double>(done_.load()) / seconds_since(t0_);
    }

private:
    Clock::time_point t0_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<double> sink_{0};
    std::vector<std::thread> pool_;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    zt::silence_whisper_logs();
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const int live = zt::live_whisper_thread_count();
    const int full = zt::whisper_thread_count();
    const auto track = speech_track(seconds);
    fmt::print("cores {}, live worker threads {}, speed-test threads {}, speech {:.1f} s\n", cores, live, full,
               track.size() / 16000.0);

    auto ctx = zt::load_whisper_context(ZT_TINY_MODEL, false, 0);
    auto state = zt::create_whisper_state(*ctx);
    if (!ctx || !state) {
        fmt::print("cannot load {}\n", ZT_TINY_MODEL);
        return 1;
    }

    // 1. Overhead of the worker: all chunks at once, worker vs bare whisper_full.
    for (int rep = 0; rep < 3; ++rep) {
        int decodes = 0;
        const double raw = raw_whisper_seconds(*state, track, live, decodes);
        const WorkerRun w = live_worker(track, live, 0);
        fmt::print(
            "batch run {}: whisper_full {:.3f} s ({} decodes, RTF {:.3f}), live worker {:.3f} s ({} entries, RTF "
            "{:.3f}), "
            "ratio {:.3f}\n",
            rep, raw, decodes, raw / (track.size() / 16000.0), w.seconds, w.entries,
            w.seconds / (track.size() / 16000.0), w.seconds / raw);
    }

    // 2. Real time: lag after the last chunk, idle machine.
    const WorkerRun rt = live_worker(track, live, 1.0);
    fmt::print("real time, idle: {} entries, last entry {:.3f} s after the last chunk\n", rt.entries, rt.seconds);

    // 3. Beside a 2-thread CPU load (the recorder's encoders): the load's throughput
    //    and the worker's lag, with the live budget and with the speed test's count.
    BusyLoad idle_load(2);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double alone = idle_load.stop();
    for (int threads : {live, full}) {
        BusyLoad load(2);
        const WorkerRun w = live_worker(track, threads, 1.0);
        const double rate = load.stop();
        fmt::print(
            "with load, {} worker thread(s): load throughput {:+.1f}%, {} entries, last entry {:.3f} s after the last "
            "chunk\n",
            threads, 100.0 * (rate / alone - 1.0), w.entries, w.seconds);
    }
    return 0;
}
