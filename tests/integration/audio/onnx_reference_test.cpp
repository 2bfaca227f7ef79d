// Our interpreter against onnxruntime on per-operator graphs and on the
// embedded denoiser model: equal within 1e-5 relative.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "audio/denoiser_model.h"
#include "audio/onnx/model.h"
#include "onnx_reference.h"
#include "support/temp_dir.h"

namespace zt {
namespace {

using test::shell_quote;

// |ours - ref| <= 1e-5 * max(|ref|, rms(ref)): relative, with the tensor's own
// scale as the floor so values that cancel to almost 0 are not held to 1e-5 of
// nothing.
size_t count_mismatches(std::span<const float> ours, std::span<const float> ref, std::string* first) {
    double sq = 0;
    for (float r : ref) sq += double(r) * r;
    const double rms = ref.empty() ? 0.0 : std::sqrt(sq / static_cast<double>(ref.size()));
    size_t bad = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const double tol = 1e-5 * std::max<double>(std::fabs(ref[i]), rms);
        const bool same_nan = std::isnan(ours[i]) && std::isnan(ref[i]);
        if (!same_nan && !(std::fabs(double(ours[i]) - ref[i]) <= tol)) {
            if (bad++ == 0 && first) *first = fmt::format("[{}] ours {} onnxruntime {}", i, ours[i], ref[i]);
        }
    }
    return bad;
}

TEST(OnnxReference, OperatorGraphsAndDefaultModelMatchOnnxruntime) {
    test::TempDir dir;
    // The default model, and the embedded one when a build carries another (a DPDFNet export).
    std::string models = shell_quote(ZT_DEFAULT_MODEL);
    if (std::filesystem::path(ZT_EMBEDDED_MODEL) != std::filesystem::path(ZT_DEFAULT_MODEL))
        models += " " + shell_quote(ZT_EMBEDDED_MODEL);
    auto made = test::run_command(fmt::format("/usr/bin/python3 {} {} {}", shell_quote(ZT_OP_GRAPHS_SCRIPT),
                                              shell_quote(dir.path().string()), models));
    ASSERT_TRUE(made) << made.error().chain();
    const auto cases = nlohmann::json::parse(test::read_file(dir / "cases.json"));
    ASSERT_GE(cases.size(), 40u);

    std::vector<test::RefRun> runs;
    for (const auto& c : cases) {
        test::RefRun r{c["model"].get<std::string>(), {}, dir / ("ref_" + c["name"].get<std::string>())};
        for (const auto& i : c["inputs"])
            r.inputs.push_back({i["name"], i["shape"].get<std::vector<int64_t>>(), i["file"].get<std::string>()});
        runs.push_back(std::move(r));
    }
    auto refs = test::run_reference(runs, dir.path());
    ASSERT_TRUE(refs) << refs.error().chain();

    for (size_t k = 0; k < runs.size(); ++k) {
        const std::string name = cases[k]["name"];
        SCOPED_TRACE(name);
        const auto bytes = test::read_file(runs[k].model);
        std::vector<onnx::Shape> shapes;
        std::vector<std::vector<float>> inputs;
        for (const auto& i : runs[k].inputs) {
            shapes.push_back(i.shape);
            inputs.push_back(test::read_f32(i.file));
        }
        auto plan = onnx::load_plan({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()}, shapes);
        ASSERT_TRUE(plan) << plan.error().chain();
        auto state = (*plan)->new_state();
        std::vector<std::span<const float>> spans(inputs.begin(), inputs.end());
        ASSERT_TRUE((*plan)->run(state, spans));
        const auto& ref = (*refs)[k].outputs;
        ASSERT_EQ((*plan)->outputs().size(), ref.size());
        for (size_t o = 0; o < ref.size(); ++o) {
            EXPECT_EQ((*plan)->outputs()[o].shape, ref[o].shape) << ref[o].name;
            const auto ours = (*plan)->output(state, o);
            ASSERT_EQ(ours.size(), ref[o].data.size()) << ref[o].name;
            std::string first;
            EXPECT_EQ(count_mismatches(ours, ref[o].data, &first), 0u) << ref[o].name << ": " << first;
        }
    }
}

// The committed default model is exactly what the generator writes, so the two never drift.
TEST(DefaultDenoiserModel, GeneratorReproducesTheCommittedFile) {
    test::TempDir dir;
    auto made = test::run_command(
        fmt::format("/usr/bin/python3 {} {}", shell_quote(ZT_MODEL_GENERATOR), shell_quote((dir / "m.onnx").string())));
    ASSERT_TRUE(made) << made.error().chain();
    EXPECT_EQ(test::read_file(dir / "m.onnx"), test::read_file(ZT_DEFAULT_MODEL));
}

}  // namespace
}  // namespace zt
