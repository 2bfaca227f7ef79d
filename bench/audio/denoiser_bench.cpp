// Time of one 10 ms hop: our interpreter against onnxruntime (onnxruntime-node,
// one thread) on the same graphs in the same run, plus the whole Denoiser hop.
//   audio_denoiser_bench [--quick]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/denoiser.h"
#include "audio/onnx/model.h"
#include "audio/spectral_filter.h"
#include "onnx_reference.h"

namespace {

using namespace zt;
using Clock = std::chrono::steady_clock;

// Also the number of onnxruntime runs queued per graph, so its results are read back as index g *
// kRounds + r.
constexpr int kRounds = 5;  // best of: the machine is shared, the minimum is the honest figure

// Reads the whole file in binary mode, so the model bytes reach the loader without newline
// translation.
std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `f` `calls` times in each of kRounds rounds and returns the smallest per-call average in
// milliseconds; for example, a 2000-call round taking 400 ms gives 0.2 ms. Because `best` starts
// at 1e30, the first round always sets it.
template <typename F>
double best_ms_per_call(int calls, F f) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / calls);
    }
    return best;
}

// One model to time; `calls` is the number of calls per timing round, used both for our
// interpreter and for each queued onnxruntime run.
struct Graph {
    std::string name;
    std::filesystem::path file;
    int calls;
};

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is checked; --quick cuts every call count to a tenth.
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/zt-denoiser-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;

    const auto synth = dir / "dpdfnet_sized.onnx";
    // The Python script writes the synthetic graph to `synth`; on success its combined stdout and
    // stderr is printed.
    auto made = test::run_command(fmt::format("/usr/bin/python3 {} {} 2>&1", test::shell_quote(ZT_SYNTH_GRAPH_SCRIPT),
                                              test::shell_quote(synth.string())));
    if (!made) {
        fmt::print(stderr, "{}\n", made.error().chain());
        return 1;
    }
    fmt::print("synthetic graph: {}", *made);
    const auto embedded = embedded_denoiser_model();
    const auto default_model = dir / "default.onnx";
    // The embedded model goes to disk so that onnxruntime loads exactly the same graph from a
    // file.
    std::ofstream(default_model, std::ios::binary)
        .write(reinterpret_cast<const char*>(embedded.data()), static_cast<std::streamsize>(embedded.size()));

    const std::vector<Graph> graphs = {
        {"embedded denoiser model", default_model, quick ? 200 : 2000},
        {"DPDFNet-sized graph (2.3 M params, 3.6 M MACs)", synth, quick ? 50 : 500},
    };

    // A fixed seed makes the inputs repeat from run to run; 322 floats are the 1 x 1 x 161 x 2
    // spectrum input.
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 2.0f);
    std::vector<float> spectrum(322);
    for (auto& v : spectrum) v = normal(rng);
    const auto state = SpectralFilter::initial_state();
    // Both inputs are written as raw f32 files for the onnxruntime runs to read.
    test::write_f32(dir / "spec.f32", spectrum);
    test::write_f32(dir / "state.f32", state);

    std::vector<test::RefRun> runs;
    std::vector<double> ours;
    for (const auto& g : graphs) {
        const auto bytes = read_bytes(g.file);
        // The load timing covers parsing, optimising and compiling, from the start of load_plan
        // until the plan is ready.
        const auto t0 = Clock::now();
        auto plan = onnx::load_plan({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()},
                                    {{1, 1, 161, 2}, {38256}});
        if (!plan) {
            fmt::print(stderr, "{}: {}\n", g.name, plan.error().chain());
            return 1;
        }
        fmt::print("{}: {:.1f} kB loaded (parse, optimise, compile) in {:.1f} ms\n", g.name,
                   static_cast<double>(bytes.size()) / 1e3,
                   std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // One state object is kept across the warm-up calls and every timed call for this graph.
        auto st = (*plan)->new_state();
        const std::span<const float> inputs[] = {spectrum, state};
        // Twenty untimed calls come before the timing starts.
        for (int i = 0; i < 20; ++i) (void)(*plan)->run(st, inputs);
        ours.push_back(best_ms_per_call(g.calls, [&] { (void)(*plan)->run(st, inputs); }));
        for (int r = 0; r < kRounds; ++r) {
            // Output files are named after runs.size(), so every queued run gets its own file
            // (out0, out1, ...).
            runs.push_back({g.file,
                            {{"spec", {1, 1, 161, 2}, dir / "spec.f32"}, {"state_in", {38256}, dir / "state.f32"}},
                            dir / fmt::format("out{}", runs.size()),
                            g.calls});
        }
    }
    // All onnxruntime runs for both graphs execute together after our own timings are done.
    auto refs = test::run_reference(runs, dir);
    if (!refs) {
        fmt::print(stderr, "onnxruntime: {}\n", refs.error().chain());
        return 1;
    }
    fmt::print("\n{:<48} {:>14} {:>18} {:>8}\n", "graph (one hop, one thread)", "ours ms/hop", "onnxruntime ms/hop",
               "ratio");
    for (size_t g = 0; g < graphs.size(); ++g) {
        double ref = 1e30;
        // Takes the minimum over that graph's kRounds reference runs, the same best-of rule that
        // our figure uses.
        for (int r = 0; r < kRounds; ++r) ref = std::min(ref, *(*refs)[g * kRounds + r].ms_per_run);
        fmt::print("{:<48} {:>14.4f} {:>18.4f} {:>8.2f}\n", graphs[g].name, ours[g], ref, ours[g] / ref);
        // One line for the summary that scripts/run-benchmarks.sh prints at the end.
        if (g == 1)
            fmt::print(
                "row: | denoiser, DPDFNet-sized graph, one hop, one thread | {:.3f} ms | onnxruntime {:.3f} ms | "
                "{:.2f}× (≤ 1.0×) |\n",
                ours[g], ref, ours[g] / ref);
    }

    // The whole hop as the microphone thread runs it: FFT pair, model, blend, auto-gain.
    auto model = load_denoiser_model(embedded);
    if (!model) return 1;
    Denoiser d(*model, 0.75f);
    std::vector<float> hop(160);
    // This continues the same generator; 0.05 times a normal with standard deviation 2 gives
    // samples with a standard deviation of about 0.1.
    for (auto& v : hop) v = 0.05f * normal(rng);
    // The same hop buffer is passed on every call, and one Denoiser carries its state through all
    // of them.
    const double full = best_ms_per_call(quick ? 200 : 2000, [&] { (void)d.process(hop); });
    fmt::print("{:<48} {:>14.4f}\n", "Denoiser::process, one hop, embedded model", full);

    // Deletes the temporary directory together with the graphs, inputs and onnxruntime outputs.
    std::filesystem::remove_all(dir);
    return 0;
}
