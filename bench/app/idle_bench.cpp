// How much the program costs while it does nothing, and how fast it shows its
// first frame, each beside xclock measured in the same run on the same X server.
// Usage: app_idle_bench [seconds per idle phase, default 30] [start-up runs, default 5]
//                       [another build of the program, started in turn with this one]
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zt::test::ChildOptions;
using zt::test::ChildProcess;

// CPU time of every thread of a process, in seconds (nanosecond counters).
double cpu_seconds(pid_t pid) {
    double total = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(dir)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long run_ns = 0;
        if (in >> run_ns) total += static_cast<double>(run_ns) / 1e9;
    }
    return total;
}

struct Idle {
    double program_pct, server_pct;
};

// Waits until the process has used under 2 % of a core over a quarter second: its
// start-up (or hiding) work is over and what follows is its idle cost.
void wait_quiet(pid_t pid) {
    const auto deadline = Clock::now() + 30s;
    double before = cpu_seconds(pid);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        const double now = cpu_seconds(pid);
        if (now - before < 0.02 * 0.25) return;
        before = now;
    }
    std::fprintf(stderr, "process %d never went quiet; measuring anyway\n", static_cast<int>(pid));
}

Idle idle_cpu(pid_t pid, pid_t server, std::chrono::seconds span) {
    const double p0 = cpu_seconds(pid), s0 = cpu_seconds(server);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return {100.0 * (cpu_seconds(pid) - p0) / secs, 100.0 * (cpu_seconds(server) - s0) / secs};
}

class Session {
public:
    // `cache`, shared by the sessions of one run, is where Mesa keeps the shaders it
    // compiled: a start after the first on a machine finds them there.
    Session(const std::string& display, const fs::path& cache) {
        for (const char* d : {"home", "config", "data", "run"}) fs::create_directory(root_ / d);
        ::chmod((root_ / "run").c_str(), 0700);
        env_ = {{"DISPLAY", display},
                {"HOME", (root_ / "home").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"XDG_CACHE_HOME", cache.string()},
                {"ZORVIK_LOG", "Zorvik_Tavolin::app=debug"},
                {"NO_COLOR", "1"}};
    }
    ChildOptions program(const std::string& path = ZT_PROGRAM) const { return {{path}, env_, root_.path()}; }
    ChildOptions peer() const { return {{"xclock", "-update", "1"}, env_, root_.path()}; }

private:
    zt::test::TempDir root_;
    std::map<std::string, std::optional<std::string>> env_;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds since midnight UTC of a log line's stamp ("2026-12-14T16:41:15.123456Z ...").
std::optional<double> stamp_ms(const std::string& line) {
    const auto t = line.find('T');
    if (t == std::string::npos || line.size() < t + 16) return std::nullopt;
    int h = 0, m = 0;
    double sec = 0;
    if (std::sscanf(line.c_str() + t + 1, "%d:%d:%lfZ", &h, &m, &sec) != 3) return std::nullopt;
    return (h * 3600.0 + m * 60.0 + sec) * 1000.0;
}

double now_of_day_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::fmod(std::chrono::duration<double, std::milli>(since_epoch).count(), 86'400'000.0);
}

// Where start-up goes: for each of the program's debug steps ("Start-up step done
// step=..."), then the first frame, the milliseconds from the spawn.
std::vector<std::pair<std::string, double>> steps_since(const std::string& out, double spawn_ms) {
    std::vector<std::pair<std::string, double>> steps;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        std::string name;
        if (auto p = line.find("Start-up step done step="); p != std::string::npos)
            name = line.substr(p + 24, line.find(' ', p + 24) - (p + 24));
        else if (line.find("First frame shown") != std::string::npos)
            name = "first frame";
        else
            continue;
        if (auto ms = stamp_ms(line)) steps.emplace_back(name, *ms - spawn_ms);
    }
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    const auto span = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 30);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    zt::test::Xvfb xvfb;
    zt::test::XDisplay x(xvfb.display());
    std::printf("X server %s, idle phases of %lld s, %d start-up runs\n", xvfb.display().c_str(),
                static_cast<long long>(span.count()), runs);

    const std::string other = argc > 3 ? argv[3] : "";
    zt::test::TempDir cache;

    // Start-up: spawn to window mapped, and (ours only) spawn to the first presented frame.
    std::vector<double> ours_map, ours_frame, peer_map, other_map, other_frame;
    std::map<std::string, std::vector<double>> ours_steps;
    std::vector<std::string> step_order;
    auto start_up = [&](const Session& s, const std::string& path, std::vector<double>& map,
                        std::vector<double>& frame) {
        const auto t0 = Clock::now();
        const double spawn_ms = now_of_day_ms();
        ChildProcess app(s.program(path));
        auto w = x.wait_for_window("Zorvik Tavolin", 30s, app.pid());
        if (w && x.wait_viewable(*w, true, 30s)) map.push_back(ms_since(t0));
        if (app.wait_for_stdout("First frame shown", 30s)) frame.push_back(ms_since(t0));
        if (path != ZT_PROGRAM) return;
        for (const auto& [name, ms] : steps_since(app.stdout_text(), spawn_ms)) {
            if (!ours_steps.contains(name)) step_order.push_back(name);
            ours_steps[name].push_back(ms);
        }
    };
    for (int i = 0; i < runs; ++i) {
        Session s(xvfb.display(), cache.path());
        start_up(s, ZT_PROGRAM, ours_map, ours_frame);
        if (!other.empty()) {
            Session o(xvfb.display(), cache.path());
            start_up(o, other, other_map, other_frame);
        }
        {
            const auto t0 = Clock::now();
            ChildProcess peer(s.peer());
            auto w = x.wait_for_window("xclock", 30s, std::nullopt);
            if (w && x.wait_viewable(*w, true, 30s)) peer_map.push_back(ms_since(t0));
        }
    }
    std::printf("start-up (median of %d)   program: mapped %.0f ms, first frame %.0f ms | xclock: mapped %.0f ms\n",
                runs, median(ours_map), median(ours_frame), median(peer_map));
    // One line for the summary that scripts/run-benchmarks.sh prints at the end.
    std::printf(
        "row: | start → first frame of the main window | %.0f ms (mapped %.0f ms) | xclock mapped %.0f ms | "
        "first frame ≤ 200 ms |\n",
        median(ours_frame), median(ours_map), median(peer_map));
    if (!ours_frame.empty())
        std::printf("the first start of the run (Mesa's shader cache still empty): first frame %.0f ms\n",
                    ours_frame.front());
    std::printf("where the program's start-up goes, median ms from the spawn to the end of each step:\n");
    for (const auto& name : step_order) std::printf("  %-12s %6.0f\n", name.c_str(), median(ours_steps[name]));
    if (!other.empty()) {
        std::printf("start-up (median of %d)   %s: mapped %.0f ms, first frame %.0f ms\n", runs, other.c_str(),
                    median(other_map), median(other_frame));
        std::printf("first frame / xclock mapped: program %.1f, %s %.1f\n", median(ours_frame) / median(peer_map),
                    other.c_str(), median(other_frame) / median(peer_map));
    }

    Session s(xvfb.display(), cache.path());
    ChildProcess app(s.program());
    auto w = x.wait_for_window("Zorvik Tavolin", 30s, app.pid());
    if (!w || !app.wait_for_stdout("First frame shown", 30s)) {
        std::fprintf(stderr, "program did not start\n");
        return 1;
    }
    wait_quiet(app.pid());
    const Idle shown = idle_cpu(app.pid(), xvfb.pid(), span);
    x.send_delete_window(*w);
    x.wait_viewable(*w, false, 5s);
    wait_quiet(app.pid());
    const Idle hidden = idle_cpu(app.pid(), xvfb.pid(), span);
    app.terminate();

    ChildProcess peer(s.peer());
    x.wait_for_window("xclock", 30s, std::nullopt);
    wait_quiet(peer.pid());
    const Idle clock = idle_cpu(peer.pid(), xvfb.pid(), span);

    std::printf("idle CPU, %% of one core     process   X server\n");
    std::printf("  program, window shown     %6.3f     %6.3f\n", shown.program_pct, shown.server_pct);
    std::printf("  program, window hidden    %6.3f     %6.3f\n", hidden.program_pct, hidden.server_pct);
    std::printf("  xclock -update 1 (peer)   %6.3f     %6.3f\n", clock.program_pct, clock.server_pct);
    return 0;
}
