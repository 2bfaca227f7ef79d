// Config file with a full history: our ordered writer and reader against toml++'s own
// formatter and parser on the same content. Channel hand-off against a plain
// mutex-guarded deque. Read the figures as ratios of the paired rows.
#include <benchmark/benchmark.h>
#include <toml++/toml.h>

#include <deque>
#include <mutex>
#include <sstream>

#include "app/config_toml.h"
#include "common/channel.h"

namespace {

// Two hundred history entries share one timestamp and expire 72 hours later, so the history
// dominates the file.
zt::AppConfig full_config() {
    zt::AppConfig c;
    c.save_videos_dir = "/home/user/Videos/Zorvik_Tavolin";
    c.models_dir = "/home/user/.local/share/Zorvik/Zorvik_Tavolin/data/models";
    auto t = zt::utc_now();
    for (int i = 0; i < 200; ++i) {
        c.history.push_back({"id-" + std::to_string(i), zt::MediaKind::Video,
                             "https://files.example.org/v/" + std::to_string(i) + ".webm",
                             "/home/user/Videos/Zorvik_Tavolin/video_" + std::to_string(i) + ".webm", std::nullopt, t,
                             t + std::chrono::hours(72)});
    }
    return c;
}

void BM_SerializeOurs(benchmark::State& state) {
    auto c = full_config();
    // Times our ordered writer on the same AppConfig each iteration.
    for (auto _ : state) benchmark::DoNotOptimize(zt::serialize_config_toml(c));
}
BENCHMARK(BM_SerializeOurs);

void BM_SerializePeerTomlpp(benchmark::State& state) {
    // Our output is parsed once outside the loop, so the loop times only toml++ formatting of the
    // same content.
    auto text = zt::serialize_config_toml(full_config());
    toml::table table = toml::parse(*text);
    for (auto _ : state) {
        std::ostringstream out;
        out << toml::toml_formatter{table};
        benchmark::DoNotOptimize(out.str());
    }
}
BENCHMARK(BM_SerializePeerTomlpp);

void BM_ParseOurs(benchmark::State& state) {
    auto text = *zt::serialize_config_toml(full_config());
    zt::AppConfig defaults;
    // Parses the text into a full AppConfig, with `defaults` as the base.
    for (auto _ : state) benchmark::DoNotOptimize(zt::parse_config_toml(text, defaults));
}
BENCHMARK(BM_ParseOurs);

void BM_ParsePeerTomlppOnly(benchmark::State& state) {
    auto text = *zt::serialize_config_toml(full_config());
    // Only builds a toml++ table, with no conversion into an AppConfig, so this row does less work
    // than the parse row above it.
    for (auto _ : state) benchmark::DoNotOptimize(toml::parse(text));
}
BENCHMARK(BM_ParsePeerTomlppOnly);

// Each iteration sends 64 values and then drains them with try_recv until it returns empty, all on
// one thread.
void BM_ChannelOurs(benchmark::State& state) {
    auto ch = zt::make_channel<int>();
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) ch.sender.send(i);
        while (auto v = ch.receiver.try_recv()) benchmark::DoNotOptimize(*v);
    }
}
BENCHMARK(BM_ChannelOurs);

// The lock is taken once per push and once per pop, including the final check that finds the queue
// empty.
void BM_ChannelPeerMutexDeque(benchmark::State& state) {
    std::mutex m;
    std::deque<int> q;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            std::lock_guard lock(m);
            q.push_back(i);
        }
        for (;;) {
            std::lock_guard lock(m);
            if (q.empty()) break;
            benchmark::DoNotOptimize(q.front());
            q.pop_front();
        }
    }
}
BENCHMARK(BM_ChannelPeerMutexDeque);

}  // namespace

BENCHMARK_MAIN();
