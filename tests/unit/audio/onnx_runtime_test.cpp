// The interpreter's load steps and its run-time promises. Numerical agreement
// with an independent runtime is checked by the integration tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "audio/onnx/model.h"
#include "model_builder.h"

namespace {
// Bumped by the replaced operator new below, and read before and after runs to count allocations.
// Relaxed ordering suffices because only the total matters.
std::atomic<long> g_allocations{0};
}

// Counts every allocation in this test binary, to prove a run makes none. (GCC
// takes the malloc/free pair below for a mismatch; it is not one.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // By the language rules the default array `new` forwards here, so array allocations are
    // counted too.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request is turned into one byte so that a non-null pointer comes back, as
    // operator new must return.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Both deletes use free, to pair with the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zt {
namespace {

using onnx::Model;
using test::ModelBuilder;

// The enumerators list the load stages in the order `load` runs them. `Loads` means every stage
// passed.
enum class Step { Parse, Fact, Optimize, Compile, Loads };

struct LoadResult {
    // Defaults to `Loads`, so returning `{}` from `load` reports success.
    Step failed_at = Step::Loads;
    std::string error;
};

// Runs parse, input facts, optimize and compile in that order. It stops at the first failure and
// records both the stage and the full error chain.
LoadResult load(const std::string& bytes, const std::vector<onnx::Shape>& facts) {
    auto model = Model::parse(test::as_bytes(bytes));
    if (!model) return {Step::Parse, model.error().chain()};
    // `facts[i]` applies to graph input i. Only as many inputs as there are facts get a fact.
    for (size_t i = 0; i < facts.size(); ++i) {
        if (auto ok = model->set_input_fact(i, facts[i]); !ok) return {Step::Fact, ok.error().chain()};
    }
    if (auto ok = model->optimize(); !ok) return {Step::Optimize, ok.error().chain()};
    // The compiled plan is thrown away, because only whether compiling succeeds matters here.
    if (auto plan = model->compile(); !plan) return {Step::Compile, plan.error().chain()};
    return {};
}

// The opset parameter lets `bad_models` build otherwise valid models at versions 18 and 11.
std::string relu_model(int64_t opset = 17) {
    ModelBuilder b(opset);
    b.input("x", {2, 3}).output("y");
    b.node("Relu", {"x"}, {"y"});
    return b.bytes();
}

struct BadModelCase {
    const char* name;
    std::string bytes;
    std::vector<onnx::Shape> facts;
    Step step;
    const char* message;
};

std::vector<BadModelCase> bad_models() {
    std::vector<BadModelCase> cases;
    // The valid Relu model is reused, and the "truncated" case cuts its bytes off at half their
    // size.
    const std::string good = relu_model();
    cases.push_back({"empty", "", {}, Step::Parse, "not a valid ONNX model"});
    cases.push_back({"truncated", good.substr(0, good.size() / 2), {}, Step::Parse, "not a valid ONNX model"});
    cases.push_back({"opset 18", relu_model(18), {}, Step::Parse, "unsupported opset version 18"});
    cases.push_back({"opset 11", relu_model(11), {}, Step::Parse, "unsupported opset version 11"});
    // The fact [2,4] contradicts the declared [2,3] in one dimension. The next case contradicts it
    // in rank.
    cases.push_back({"wrong dimension", good, {{2, 4}}, Step::Fact, "input 'x' is declared as [2,3], not [2,4]"});
    cases.push_back({"wrong rank", good, {{6}}, Step::Fact, "input 'x' is declared as [2,3], not [6]"});
    {
        ModelBuilder b;
        b.input("x", {2}).output("y");
        b.node("Softmax", {"x"}, {"y"});
        cases.push_back({"unknown operator",
                         b.bytes(),
                         {},
                         Step::Optimize,
                         "unsupported operator 'Softmax' in node 'y' (Softmax)"});
    }
    {
        ModelBuilder b;
        b.input("x", {2}).output("y");
        b.node("Relu", {"x"}, {"y"}).set_domain("com.microsoft");
        cases.push_back({"foreign domain", b.bytes(), {}, Step::Optimize, "unsupported operator 'com.microsoft.Relu'"});
    }
    {
        ModelBuilder b;
        b.input("x", {2, 2}).output("y");
        test::set_int(b.node("Transpose", {"x"}, {"y"}), "alpha", 1);
        cases.push_back({"unknown attribute",
                         b.bytes(),
                         {},
                         Step::Optimize,
                         "node 'y' (Transpose): unsupported attribute 'alpha'"});
    }
    {
        ModelBuilder b;
        b.input("x", {1, 1, 4}).output("y").floats("w", {1, 1, 2}, {1, 1});
        test::set_string(b.node("Conv", {"x", "w"}, {"y"}), "auto_pad", "SOMETIMES");
        cases.push_back({"unknown attribute value", b.bytes(), {}, Step::Optimize, "unsupported auto_pad 'SOMETIMES'"});
    }
    {
        ModelBuilder b;
        // The builder can only declare float inputs, so Gather's indices arrive as a float
        // run-time input and not as int64.
        b.input("x", {3}).input("i", {1}).output("y");
        b.node("Gather", {"x", "i"}, {"y"});
        cases.push_back(
            {"indices computed at run time", b.bytes(), {}, Step::Optimize, "input 'indices' must be int64"});
    }
    {
        ModelBuilder b;
        b.input("x", {2, 3}).output("y").floats("b", {4}, {1, 2, 3, 4});
        b.node("Add", {"x", "b"}, {"y"});
        cases.push_back({"no broadcast", b.bytes(), {}, Step::Optimize, "shapes [2,3] and [4] do not broadcast"});
    }
    {
        ModelBuilder b;
        b.input("x", {2}).output("z");
        // Nodes keep call order, so the consumer of 'y' comes before the node that produces it.
        b.node("Relu", {"y"}, {"z"});
        b.node("Relu", {"x"}, {"y"});
        cases.push_back({"nodes out of order", b.bytes(), {}, Step::Optimize, "uses 'y' before any node produces it"});
    }
    {
        // An empty name marks an omitted input, which only Gemm's C may be.
        ModelBuilder b;
        b.input("x", {2, 2}).output("y");
        b.node("Gemm", {"", "x"}, {"y"});
        cases.push_back({"required input omitted", b.bytes(), {}, Step::Optimize, "input 'operand' is missing"});
    }
    {
        ModelBuilder b;
        b.input("x", {-1, 2}).output("y");
        b.node("Relu", {"x"}, {"y"});
        cases.push_back(
            {"symbolic input without fact", b.bytes(), {}, Step::Optimize, "input 'x' has a symbolic shape"});
    }
    {
        ModelBuilder b;
        // Four elements cannot fill [3,-1], because 4 is not a multiple of 3.
        b.input("x", {4}).output("y").ints("shape", {3, -1});
        b.node("Reshape", {"x", "shape"}, {"y"});
        cases.push_back({"impossible reshape", b.bytes(), {}, Step::Optimize, "cannot reshape [4] to [3,-1]"});
    }
    {
        ModelBuilder b;
        b.input("x", {5}).output("a").output("b").ints("sizes", {2, 2});
        // The sizes add up to 2 + 2 = 4, which is one short of the 5 elements.
        b.node("Split", {"x", "sizes"}, {"a", "b"});
        cases.push_back(
            {"split sizes short", b.bytes(), {}, Step::Optimize, "split sizes do not cover 5 into 2 outputs"});
    }
    return cases;
}

TEST(OnnxModelLoad, BadModelsFailAtTheirStepWithAReason) {
    // SCOPED_TRACE tags any failure with the case name. Each case must match both the stage and
    // the message.
    for (const auto& c : bad_models()) {
        SCOPED_TRACE(c.name);
        const auto r = load(c.bytes, c.facts);
        EXPECT_EQ(r.failed_at, c.step);
        // A substring search is used, so the reported chain only has to contain the expected text.
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
}

TEST(OnnxModelLoad, SymbolicDimensionTakesTheDeclaredFact) {
    ModelBuilder b;
    b.input("x", {-1, 3}).output("y");
    b.node("Relu", {"x"}, {"y"});
    // The fact {4,3} fills the symbolic first dimension. Relu passes that shape on to the output.
    auto plan = onnx::load_plan(test::as_bytes(b.bytes()), {{4, 3}});
    ASSERT_TRUE(plan) << plan.error().chain();
    EXPECT_EQ((*plan)->outputs()[0].shape, (onnx::Shape{4, 3}));
}

TEST(OnnxModelLoad, ConstantBranchesFoldAndDeadNodesDrop) {
    // y = x * (a + b); the sum is computed at load, the Sigmoid feeds nothing.
    ModelBuilder b;
    b.input("x", {3}).output("y").floats("a", {3}, {1, 2, 3}).floats("b", {1}, {0.5f});
    b.node("Add", {"a", "b"}, {"ab"});
    b.node("Mul", {"x", "ab"}, {"y"});
    b.node("Sigmoid", {"x"}, {"unused"});
    auto plan = onnx::load_plan(test::as_bytes(b.bytes()), {});
    ASSERT_TRUE(plan) << plan.error().chain();
    // Only Mul should remain as a kernel. a+b = {1.5, 2.5, 3.5} is folded at load and the unused
    // Sigmoid is dropped. x = {2, 2, -2} then gives y = {3, 5, -7}.
    EXPECT_EQ((*plan)->kernel_count(), 1u);
    auto state = (*plan)->new_state();
    const std::vector<float> x{2, 2, -2};
    const std::span<const float> inputs[] = {x};
    ASSERT_TRUE((*plan)->run(state, inputs));
    const auto y = (*plan)->output(state, 0);
    EXPECT_EQ(std::vector<float>(y.begin(), y.end()), (std::vector<float>{3, 5, -7}));
}

TEST(OnnxPlanRun, WrongInputSizeIsAnErrorNotACrash) {
    auto plan = onnx::load_plan(test::as_bytes(relu_model()), {});
    ASSERT_TRUE(plan);
    auto state = (*plan)->new_state();
    // The Relu input [2,3] needs 6 values, so 5 must fail cleanly.
    const std::vector<float> x(5);
    const std::span<const float> inputs[] = {x};
    auto r = (*plan)->run(state, inputs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "input 'x' needs 6 values, got 5");
}

// A graph with every kind of kernel the denoiser leans on, for the run-time checks.
std::string mixed_model() {
    ModelBuilder b;
    b.input("x", {1, 2, 8}).output("y");
    // w is 4 output channels × 2 input channels × kernel 3. With pads {1,1}, Conv keeps length 8,
    // giving [1,4,8], which is 32 values. Reshape turns that into [1,32], and MatMul with m [32,6]
    // yields [1,6].
    std::vector<float> w(4 * 2 * 3), m(32 * 6);
    // A repeating pattern gives weights of both signs, from -0.3 to 0.3.
    for (size_t i = 0; i < w.size(); ++i) w[i] = 0.1f * static_cast<float>(i % 7) - 0.3f;
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.05f * static_cast<float>(i % 11) - 0.25f;
    b.floats("w", {4, 2, 3}, w).floats("m", {32, 6}, m).ints("flat", {1, 32});
    test::set_ints(b.node("Conv", {"x", "w"}, {"c"}), "pads", {1, 1});
    b.node("Tanh", {"c"}, {"t"});
    b.node("Reshape", {"t", "flat"}, {"r"});
    b.node("MatMul", {"r", "m"}, {"mm"});
    b.node("Sigmoid", {"mm"}, {"y"});
    return b.bytes();
}

TEST(OnnxPlanRun, RunAllocatesNothing) {
    auto plan = onnx::load_plan(test::as_bytes(mixed_model()), {});
    ASSERT_TRUE(plan) << plan.error().chain();
    auto state = (*plan)->new_state();
    std::vector<float> x(16, 0.25f);
    const std::span<const float> inputs[] = {x};
    // The first run happens before `before` is read, so one-time set-up is not counted.
    ASSERT_TRUE((*plan)->run(state, inputs));  // first run, for any lazy set-up
    const long before = g_allocations.load();
    // Results are ignored here; only the allocation count is checked.
    for (int i = 0; i < 10; ++i) (void)(*plan)->run(state, inputs);
    EXPECT_EQ(g_allocations.load() - before, 0);
}

TEST(OnnxPlanRun, TwoThreadsShareOnePlanWithTheirOwnStates) {
    auto loaded = onnx::load_plan(test::as_bytes(mixed_model()), {});
    ASSERT_TRUE(loaded);
    const auto plan = *loaded;
    // Builds the reference output for one input value on a fresh state before any thread starts.
    auto expected_for = [&](float v) {
        auto s = plan->new_state();
        std::vector<float> x(16, v);
        const std::span<const float> in[] = {x};
        (void)plan->run(s, in);
        auto y = plan->output(s, 0);
        return std::vector<float>(y.begin(), y.end());
    };
    const auto want_a = expected_for(0.5f), want_b = expected_for(-1.5f);
    std::atomic<int> mismatches{0};
    auto worker = [&](float v, const std::vector<float>& want) {
        auto s = plan->new_state();
        std::vector<float> x(16, v);
        const std::span<const float> in[] = {x};
        // Many iterations per thread make it likely that the two threads' runs overlap.
        for (int i = 0; i < 2000; ++i) {
            (void)plan->run(s, in);
            auto y = plan->output(s, 0);
            // Each output is compared with its own reference, so a state shared between threads
            // shows up as mismatches.
            if (!std::equal(y.begin(), y.end(), want.begin())) mismatches.fetch_add(1);
        }
    };
    std::thread a(worker, 0.5f, std::cref(want_a)), b(worker, -1.5f, std::cref(want_b));
    a.join();
    b.join();
    EXPECT_NE(want_a, want_b);  // else sharing one buffer would go unnoticed
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace zt
