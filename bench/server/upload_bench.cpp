// Usage: server_upload_bench [seconds=10] [clients=16] [video_mib=1024] [another zorvik-storage] [rounds=2]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/http_probe.h"
#include "support/storage_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Starts with the PNG signature, then fills with bytes from a seeded generator, so each seed gives
// the same body on every run; a size below 8 still yields the 8-byte signature.
std::string png_body(size_t size, unsigned seed) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    std::mt19937 rng(seed);
    while (s.size() < size) s.push_back(static_cast<char>(rng()));
    return s;
}

struct LoadResult {
    size_t done = 0;
    size_t failed = 0;
    double seconds = 0;
    double server_cpu_seconds = 0;  // user + system time of the server process
    std::vector<double> latencies_ms;
};

// Rounds are summed, seconds included, so rate() over the merged result is total successes over
// total time.
void merge(LoadResult& into, const LoadResult& r) {
    into.done += r.done;
    into.failed += r.failed;
    into.seconds += r.seconds;
    into.server_cpu_seconds += r.server_cpu_seconds;
    into.latencies_ms.insert(into.latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
}

// User + system CPU time of a process so far; the server's cost per upload does
// not depend on how busy the rest of the machine is, its latency does.
double cpu_seconds(pid_t pid) {
    // After the closing parenthesis of the command name, the fields run from 3 (state); the loop
    // skips 3 to 13, so the next two reads are utime and stime, in clock ticks. An unreadable file
    // yields 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = stat.rfind(')');  // the command name may hold spaces
    if (at == std::string::npos) return 0;
    std::istringstream fields(stat.substr(at + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

// Runs `one(client, n)` from `clients` threads for `seconds`; `one` returns success.
template <typename F>
LoadResult run_load(int clients, double seconds, F one) {
    LoadResult r;
    std::mutex m;
    auto start = Clock::now();
    // A shared deadline; each thread checks it only before starting a request, so the last request
    // can run past it.
    auto end = start + std::chrono::duration<double>(seconds);
    {
        // The jthreads are joined when this block ends, so the elapsed time and the results are
        // read only after every client has finished.
        std::vector<std::jthread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                std::vector<double> mine;
                size_t failed = 0;
                // n counts per thread and is handed to one, where the peer uses it for unique file
                // names.
                for (int n = 0; Clock::now() < end; ++n) {
                    auto t0 = Clock::now();
                    bool ok = one(c, n);
                    // Latency is recorded for failures too, so done is derived as total samples
                    // minus failures.
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    if (!ok) ++failed;
                }
                // Each thread merges under the mutex once, at the end, not per request.
                std::lock_guard lock(m);
                r.latencies_ms.insert(r.latencies_ms.end(), mine.begin(), mine.end());
                r.failed += failed;
            });
        }
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.done = r.latencies_ms.size() - r.failed;
    return r;
}

void print_load(const char* name, const LoadResult& r) {
    std::printf("%-34s %8.1f /s  p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms  (%zu ok, %zu failed)", name,
                static_cast<double>(r.done) / r.seconds, percentile(r.latencies_ms, 0.5),
                percentile(r.latencies_ms, 0.99), percentile(r.latencies_ms, 1.0), r.done, r.failed);
    // Printed only when server CPU was measured, so peer runs show none. It is divided by all
    // attempts, failures included.
    if (r.server_cpu_seconds > 0) {
        std::printf("  server CPU %.2f ms/upload",
                    1000 * r.server_cpu_seconds / static_cast<double>(r.done + r.failed));
    }
    std::printf("\n");
}

double rate(const LoadResult& r) { return static_cast<double>(r.done) / r.seconds; }

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 16;
    const uint64_t video_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;
    // With another build: more, shorter turns spread a burst of the machine's
    // other load more evenly over the three.
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 2;
    constexpr size_t kPngSize = 200 * 1000;

    char tmpl[] = "/tmp/zt-server-bench-XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl in place.
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;

    std::vector<std::string> bodies;
    // One body per client, seeded 1 to clients, so client c always sends the same bytes.
    for (int c = 0; c < clients; ++c) bodies.push_back(png_body(kPngSize, static_cast<unsigned>(c + 1)));
    auto upload_load = [&](zt::test::StorageServer& server) {
        // Reading the server's CPU time before and after gives the cost of this load alone.
        const double cpu_before = cpu_seconds(server.pid());
        LoadResult r = run_load(clients, seconds, [&](int c, int) {
            zt::test::FilePart part;
            part.bytes = bodies[static_cast<size_t>(c)];
            auto r = zt::test::http_upload(server.base_url() + "/api/upload/screenshot",
                                           std::string(zt::test::kTestApiKey), part);
            if (r.status != 200)
                std::fprintf(stderr, "upload failed: %ld %s %s\n", r.status, r.error.c_str(), r.body.c_str());
            return r.status == 200;
        });
        r.server_cpu_seconds = cpu_seconds(server.pid()) - cpu_before;
        return r;
    };
    // Peer: the same bytes written, flushed and renamed into place by the bench
    // itself — the floor the server's disk work cannot go below.
    const fs::path peer_dir = root / "peer";
    fs::create_directories(peer_dir);
    // The round number plus O_EXCL keeps the names of files left by earlier rounds from being
    // reused; an existing name makes open fail.
    int peer_round = 0;
    auto peer_load = [&] {
        ++peer_round;
        return run_load(clients, seconds, [&](int c, int n) {
            fs::path tmp = peer_dir / fmt::format("r{}-c{}-{}.part", peer_round, c, n);
            int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
            if (fd < 0) return false;
            const auto& b = bodies[static_cast<size_t>(c)];
            // A short write or a failed fsync counts as a failure, and the rename is then skipped.
            bool ok = ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size()) && ::fsync(fd) == 0;
            ::close(fd);
            fs::path final_path = tmp;
            // Replaces ".part" with ".png", so the rename is the step that puts the file in place.
            final_path.replace_extension(".png");
            return ok && ::rename(tmp.c_str(), final_path.c_str()) == 0;
        });
    };
    std::printf("%d clients, %.0f s, %zu-byte PNGs; load average %s at the start\n", clients, seconds, kPngSize,
                load_average().c_str());

    zt::test::StorageServer server(root / "data", {{"ZORVIK_LOG", "warn"}});
    if (!server.start()) {
        std::fprintf(stderr, "server did not start:\n%s\n", server.log().c_str());
        return 1;
    }
    // Another build, on its own data folder, takes turns with this one and the
    // peer, `rounds` turns each, so a change in the machine's load falls on all three.
    std::optional<zt::test::StorageServer> other;
    if (argc > 4) {
        // The map type is spelled out because a braced list cannot be deduced through emplace.
        other.emplace(root / "other-data", std::map<std::string, std::string>{{"ZORVIK_LOG", "warn"}});
        other->set_binary(argv[4]);
        if (!other->start()) {
            std::fprintf(stderr, "%s did not start:\n%s\n", argv[4], other->log().c_str());
            return 1;
        }
    }
    LoadResult uploads, other_uploads, direct;
    // Within a round the order is the other build, then this server, then the peer; without
    // another build there is a single round.
    for (int round = 0; round < (other ? rounds : 1); ++round) {
        if (other) merge(other_uploads, upload_load(*other));
        merge(uploads, upload_load(server));
        merge(direct, peer_load());
    }
    if (other) {
        print_load("other build uploads", other_uploads);
        other->stop();
    }
    print_load("zorvik-storage uploads", uploads);
    print_load("peer: write+fsync+rename", direct);
    // A throughput ratio above 1 means the server did more uploads per second than the peer; a p99
    // ratio above 1 means its p99 latency was slower.
    std::printf("server / peer: throughput %.2f, p99 %.2f", rate(uploads) / rate(direct),
                percentile(uploads.latencies_ms, 0.99) / percentile(direct.latencies_ms, 0.99));
    if (other) {
        std::printf("; other build / peer: throughput %.2f, p99 %.2f", rate(other_uploads) / rate(direct),
                    percentile(other_uploads.latencies_ms, 0.99) / percentile(direct.latencies_ms, 0.99));
    }
    std::printf("\nload average %s at the end\n", load_average().c_str());
    // One line for the summary that scripts/run-benchmarks.sh prints at the end.
    std::printf(
        "row: | storage server, %d clients, 200 KB PNGs | %.0f/s, p99 %.1f ms | write+fsync+rename: %.0f/s, "
        "p99 %.1f ms | p99 %.2f× the peer's (p99 ≤ 30 ms, no fewer uploads/s) |\n\n",
        clients, rate(uploads), percentile(uploads.latencies_ms, 0.99), rate(direct),
        percentile(direct.latencies_ms, 0.99),
        percentile(uploads.latencies_ms, 0.99) / percentile(direct.latencies_ms, 0.99));
    fs::remove_all(peer_dir);

    // Memory while a large recording streams in (a sparse source: no disk read cost).
    const fs::path video = root / "big.webm";
    // Writes 4 header bytes, then extends the file to video_mib MiB as a hole; 1024 gives 1 GiB.
    std::ofstream(video, std::ios::binary).write("\x1a\x45\xdf\xa3", 4);
    fs::resize_file(video, video_mib << 20);
    std::atomic<bool> done = false;
    const uint64_t before = zt::test::resident_kib(server.pid());
    uint64_t peak = before;
    // Samples resident memory every 20 ms and keeps the maximum.
    std::jthread sampler([&] {
        while (!done) {
            peak = std::max(peak, zt::test::resident_kib(server.pid()));
            std::this_thread::sleep_for(20ms);
        }
    });
    zt::test::FilePart part;
    part.path = video;
    part.filename = "big.webm";
    part.content_type = "video/webm";
    auto t0 = Clock::now();
    auto reply =
        zt::test::http_upload(server.base_url() + "/api/upload/video", std::string(zt::test::kTestApiKey), part);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // The sampler is stopped and joined before peak is read.
    done = true;
    sampler.join();
    std::printf(
        "%llu MiB video: status %ld in %.1f s (%.0f MiB/s); server RSS %.1f MiB before, %.1f MiB peak (+%.1f MiB)\n",
        static_cast<unsigned long long>(video_mib), reply.status, secs, static_cast<double>(video_mib) / secs,
        static_cast<double>(before) / 1024, static_cast<double>(peak) / 1024,
        static_cast<double>(peak - before) / 1024);

    server.stop();
    fs::remove_all(root);
    // Success needs both a 200 for the video upload and no failed screenshot upload from this
    // server.
    return reply.status == 200 && uploads.failed == 0 ? 0 : 1;
}
