// The streaming denoiser around real (tiny) models run by our interpreter; a
// function model only where a failing run is needed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <numbers>
#include <thread>

#include "audio/denoiser.h"
#include "common/logging.h"
#include "model_builder.h"
#include "support/wait.h"

namespace zt {
namespace {

std::shared_ptr<const DenoiserModel> scaled_model(float scale) {
    auto m = load_denoiser_model(test::as_bytes(test::scaled_denoiser_model(scale)));
    EXPECT_TRUE(m) << m.error().chain();
    return m ? *m : nullptr;
}

std::vector<float> sine(size_t n, float amplitude, float hz = 440.0f) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(i) / 16000.0f);
    return s;
}

void wait_settled(const DenoiserModelSlot& slot) {
    ASSERT_TRUE(test::wait_until([&] { return slot.settled(); }, std::chrono::seconds(5), "the model load to end"));
}

TEST(Denoiser, ReturnsWholeHopsAndKeepsTheRest) {
    const struct {
        const char* name;
        std::vector<size_t> blocks;
        std::vector<size_t> returned;
    } cases[] = {
        {"100 then 60", {100, 60}, {0, 160}},
        {"empty call", {0, 160, 0}, {0, 160, 0}},
        {"several hops at once", {480, 10}, {480, 0}},
        {"odd blocks add up", {159, 1, 321, 159}, {0, 160, 320, 160}},
    };
    for (float strength : {0.0f, 0.75f}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " at strength " << strength);
            Denoiser d(scaled_model(1.0f), strength);
            for (size_t i = 0; i < c.blocks.size(); ++i) {
                EXPECT_EQ(d.process(std::vector<float>(c.blocks[i], 0.1f)).size(), c.returned[i]);
            }
        }
    }
}

TEST(Denoiser, StrengthIsClampedAtCreation) {
    const struct {
        float in, out;
    } cases[] = {{-0.5f, 0.0f}, {0.0f, 0.0f}, {0.4f, 0.4f}, {1.0f, 1.0f}, {7.0f, 1.0f}, {NAN, 0.0f}};
    for (const auto& c : cases) EXPECT_EQ(Denoiser(scaled_model(1.0f), c.in).strength(), c.out) << c.in;
}

// Up to strength 0.01 the model is skipped: the output is the input through the
// auto-gain, without delay.
TEST(Denoiser, BypassIsAutoGainOnlyWithoutDelay) {
    const auto input = sine(1600, 0.05f);
    for (float strength : {0.0f, 0.005f, 0.01f}) {
        Denoiser d(scaled_model(0.0f), strength);  // a model that would silence everything
        AutoGain g;
        auto want = input;
        for (size_t at = 0; at < want.size(); at += 160) g.apply(std::span(want).subspan(at, 160));
        EXPECT_EQ(d.process(input), want) << strength;
    }
}

TEST(Denoiser, JustAboveBypassRunsTheModel) {
    Denoiser d(scaled_model(0.0f), 0.011f);
    const auto out = d.process(sine(640, 0.05f));
    // The silencing model leaves only 0.989 of the dry part, 320 samples late.
    for (size_t i = 0; i < 320; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

// With a model that passes the spectrum unchanged, the STFT gives the input back,
// one hop late; at strength 1 nothing of the dry path is mixed in.
TEST(Denoiser, IdentityModelAtFullStrengthIsTheInputOneHopLate) {
    Denoiser d(scaled_model(1.0f), 1.0f);
    const auto input = sine(16000, 0.06f * std::numbers::sqrt2_v<float>, 523.0f);  // rms 0.06: gain stays 2
    const auto out = d.process(input);
    ASSERT_EQ(out.size(), input.size());
    for (size_t hop = 2; hop < 100; ++hop) {
        // Per hop the auto-gain is one number: out = g * input[t - 160].
        double num = 0, den = 0;
        for (size_t i = hop * 160; i < hop * 160 + 160; ++i) {
            num += out[i] * input[i - 160];
            den += input[i - 160] * input[i - 160];
        }
        const double g = num / den;
        EXPECT_NEAR(g, 2.0, 0.05) << hop;
        for (size_t i = hop * 160; i < hop * 160 + 160; ++i) ASSERT_NEAR(out[i], g * input[i - 160], 2e-5) << i;
    }
}

// A model that outputs silence leaves only the dry part: an impulse shows up
// exactly 320 samples later, scaled by (1 - strength) and the auto-gain.
TEST(Denoiser, DryPathIsDelayedBy320Samples) {
    for (float strength : {0.25f, 0.5f, 0.9f}) {
        Denoiser d(scaled_model(0.0f), strength);
        std::vector<float> input(960, 0.0f);
        input[0] = 0.2f;
        std::vector<float> want(960, 0.0f);
        want[320] = 0.2f * (1.0f - strength);
        AutoGain g;
        for (size_t at = 0; at < want.size(); at += 160) g.apply(std::span(want).subspan(at, 160));
        const auto out = d.process(input);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], want[i], 1e-6f) << "sample " << i << " strength " << strength;
        EXPECT_GT(want[320], 0.2f * (1.0f - strength));  // the gain did act on it
    }
}

TEST(Denoiser, FailedHopPassesDryAudioAndKeepsTheStateFromBefore) {
    // The model adds 1 to the state each hop and fails on the third hop.
    int hop = 0;
    std::vector<float> seen_state;
    auto model = DenoiserModel::from_function([&](std::span<const float> spectrum, std::span<const float> state_in,
                                                  std::span<float> spec_e, std::span<float> state_out) -> Result<> {
        seen_state.push_back(state_in[200]);
        if (++hop == 3) return fail("boom");
        std::ranges::copy(spectrum, spec_e.begin());
        for (size_t i = 0; i < state_in.size(); ++i) state_out[i] = state_in[i] + 1.0f;
        return {};
    });
    Denoiser d(model, 0.8f);
    const auto input = sine(800, 0.05f);
    const auto out = d.process(input);
    ASSERT_EQ(out.size(), 800u);
    // Hop 3 (samples 320..479) is the dry line's front: input 0..159, unblended, no gain.
    for (size_t i = 0; i < 160; ++i) ASSERT_EQ(out[320 + i], input[i]) << i;
    EXPECT_EQ(seen_state, (std::vector<float>{0, 1, 2, 2, 3}));
    // Processing went on: hop 4 is blended and gained again.
    EXPECT_NE(out[480 + 10], input[160 + 10]);
}

size_t count_lines(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every failed hop passes dry audio; the warning is written for the first failure
// of a run of failures and then once per 100, not 100 times a second.
TEST(Denoiser, FailingHopsWarnWithoutFloodingTheLog) {
    const struct {
        const char* name;
        bool (*fails)(int hop);  // hops count from 1
        int hops;
        size_t lines;
        bool all_dry;  // every hop failed: the output is the dry line alone
    } cases[] = {
        {"one failure", [](int h) { return h == 3; }, 10, 1, false},
        {"every hop fails", [](int) { return true; }, 250, 3, true},
        {"two separate failures", [](int h) { return h == 2 || h == 6; }, 10, 2, false},
    };
    (void)log::install_logging();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int hop = 0;
        auto model = DenoiserModel::from_function([&](std::span<const float> spectrum, std::span<const float> state_in,
                                                      std::span<float> spec_e, std::span<float> state_out) -> Result<> {
            if (c.fails(++hop)) return fail("boom");
            std::ranges::copy(spectrum, spec_e.begin());
            std::ranges::copy(state_in, state_out.begin());
            return {};
        });
        Denoiser d(model, 0.5f);
        const auto input = sine(static_cast<size_t>(c.hops) * 160, 0.05f);
        ::testing::internal::CaptureStdout();
        const auto out = d.process(input);
        const std::string logged = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_lines(logged, "DPDFNet hop inference error; passing dry audio"), c.lines) << logged;
        EXPECT_NE(logged.find("error=boom"), std::string::npos) << logged;
        if (c.all_dry) {  // 320 zeros, then the input unchanged
            for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 320 ? 0.0f : input[i - 320]) << i;
        }
    }
}

TEST(Denoiser, InitialStateHoldsTheNormalisationSeeds) {
    const auto s = SpectralFilter::initial_state();
    ASSERT_EQ(s.size(), 38256u);
    EXPECT_FLOAT_EQ(s[0], -60.0f);
    EXPECT_FLOAT_EQ(s[31], -90.0f);
    EXPECT_FLOAT_EQ(s[32], 0.001f);
    EXPECT_FLOAT_EQ(s[127], 0.0001f);
    EXPECT_EQ(s[128], 0.0f);
    EXPECT_EQ(s.back(), 0.0f);
}

TEST(DenoiserModelLoad, BadModelsFailWithTheStepText) {
    const std::string good = test::scaled_denoiser_model(1.0f);
    auto model_with = [](auto edit) {
        test::ModelBuilder b;
        edit(b);
        return b.bytes();
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* prefix;
    } cases[] = {
        {"truncated file", good.substr(0, good.size() - 40), "parse dpdfnet onnx: "},
        {"wrong spectrum input shape", model_with([](auto& b) {
             b.input("spec", {1, 1, 160, 2}).input("state_in", {38256}).output("spec_e").output("state_out");
             b.node("Identity", {"spec"}, {"spec_e"});
             b.node("Identity", {"state_in"}, {"state_out"});
         }),
         "set spec input fact: input 'spec' is declared as [1,1,160,2]"},
        {"wrong state shape", model_with([](auto& b) {
             b.input("spec", {1, 1, 161, 2}).input("state_in", {100}).output("spec_e").output("state_out");
             b.node("Identity", {"spec"}, {"spec_e"});
             b.node("Identity", {"state_in"}, {"state_out"});
         }),
         "set state input fact: "},
        {"unknown operator", model_with([](auto& b) {
             b.input("spec", {1, 1, 161, 2}).input("state_in", {38256}).output("spec_e").output("state_out");
             b.node("GRU", {"spec"}, {"spec_e"});
             b.node("Identity", {"state_in"}, {"state_out"});
         }),
         "optimize dpdfnet graph: unsupported operator 'GRU'"},
        {"spec_e too small", model_with([](auto& b) {
             b.input("spec", {1, 1, 161, 2})
                 .input("state_in", {38256})
                 .output("spec_e")
                 .output("state_out")
                 .ints("first", {160});
             b.node("Slice", {"spec", "0s", "first", "2s"}, {"spec_e"});
             b.ints("0s", {0}).ints("2s", {2});
             b.node("Identity", {"state_in"}, {"state_out"});
         }),
         "compile dpdfnet runnable: output 'spec_e' has shape [1,1,160,2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = load_denoiser_model(test::as_bytes(c.bytes));
        ASSERT_FALSE(m);
        EXPECT_TRUE(m.error().chain().starts_with(c.prefix)) << m.error().chain();
    }
}

TEST(DenoiserModelLoad, EmbeddedModelLoads) {
    auto m = load_denoiser_model(embedded_denoiser_model());
    ASSERT_TRUE(m) << m.error().chain();
    Denoiser d(*m, 0.75f);
    const auto out = d.process(sine(3200, 0.1f));
    EXPECT_EQ(out.size(), 3200u);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(DenoiserModelSlot, CreateNeverWaitsForTheLoading) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    DenoiserModelSlot slot([gate] {
        gate.wait();
        return load_denoiser_model(test::as_bytes(test::scaled_denoiser_model(1.0f)));
    });
    EXPECT_FALSE(Denoiser::create(slot, 0.5f));  // not started
    slot.warm_up();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Denoiser::create(slot, 0.5f));  // loading, held at the gate
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    release.set_value();
    wait_settled(slot);
    EXPECT_TRUE(Denoiser::create(slot, 0.5f));
}

TEST(DenoiserModelSlot, TwoWarmUpsLoadOnceAndFailureIsFinal) {
    // The load is held until both warm-ups were asked for, so the second one meets it
    // under way.
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> loads{0};
    DenoiserModelSlot slot([&, gate]() -> Result<std::shared_ptr<const DenoiserModel>> {
        loads.fetch_add(1);
        gate.wait();
        return load_denoiser_model(test::as_bytes(std::string("not a model")));
    });
    (void)log::install_logging();
    ::testing::internal::CaptureStdout();
    slot.warm_up();
    slot.warm_up();
    release.set_value();
    slot.finish_warm_ups();  // both threads have logged once it returns
    ASSERT_TRUE(slot.settled());
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_FALSE(Denoiser::create(slot, 0.5f));
    ASSERT_TRUE(slot.error());
    EXPECT_TRUE(slot.error()->starts_with("parse dpdfnet onnx: ")) << *slot.error();
    size_t lines = 0;
    for (size_t at = logged.find("Denoiser warm-up failed"); at != std::string::npos;
         at = logged.find("Denoiser warm-up failed", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << logged;
    EXPECT_NE(logged.find("Zorvik_Tavolin::audio::denoise"), std::string::npos) << logged;
}

TEST(DenoiserModelSlot, ItsOwnerWaitsForALoadInProgress) {
    // The program's end must not leave the loading thread running: the slot (and the
    // program's finish_warm_ups) wait for it.
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> loader_returned{false};
    auto slot = std::make_unique<DenoiserModelSlot>([&, gate]() -> Result<std::shared_ptr<const DenoiserModel>> {
        gate.wait();
        auto m = load_denoiser_model(test::as_bytes(test::scaled_denoiser_model(1.0f)));
        loader_returned = true;
        return m;
    });
    slot->warm_up();
    std::jthread releaser([&] {
        // Not a wait for readiness: the load stays held for this long, and reset()
        // must not return before it ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
    });
    slot.reset();
    EXPECT_TRUE(loader_returned.load());

    // After finish_warm_ups a warm-up starts nothing: the program is ending.
    std::atomic<int> loads{0};
    DenoiserModelSlot late([&]() -> Result<std::shared_ptr<const DenoiserModel>> {
        loads.fetch_add(1);
        return fail("not loaded");
    });
    late.finish_warm_ups();
    late.warm_up();
    late.finish_warm_ups();
    EXPECT_EQ(loads.load(), 0);
    EXPECT_FALSE(late.settled());
}

}  // namespace
}  // namespace zt
