/*
 * Checks classify_hardware, which turns raw MachineFacts (CPU name, thread count, memory in bytes,
 * adapters) into a HardwareInfo. It trims the CPU name, converts memory to MiB, drops software
 * adapters, and then scores and ranks the rest. From the best-ranked adapter it decides whether a
 * GPU is usable and which compute mode and model to recommend. The last test runs detect_hardware
 * on the real machine and checks only bounds that hold anywhere.
 */
#include "stt/hardware.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Takes the size in MiB and converts it to the bytes AdapterDesc holds; software defaults to
// false.
AdapterDesc adapter(std::string name, std::uint64_t mib, int index, bool software = false) {
    return AdapterDesc{std::move(name), mib * MiB, index, software};
}

TEST(HardwareRules, LaptopWithIntegratedAndNvidia) {
    // Memory is given as 16 GiB in bytes and comes back as ram_mb 16384; the padded CPU name comes
    // back trimmed.
    MachineFacts f{
        "  Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz  ",
        8,
        16ull * 1024 * MiB,
        {adapter("Intel(R) UHD Graphics 620", 128, 0), adapter("NVIDIA GeForce RTX 3050 Laptop GPU", 4096, 1)}};
    const HardwareInfo hw = classify_hardware(f);
    EXPECT_EQ(hw.cpu_name, "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz");
    EXPECT_EQ(hw.ram_mb, 16384u);
    ASSERT_EQ(hw.gpus.size(), 2u);
    // Score is memory in MiB plus 1000000 for a discrete adapter, so the 4096 MiB discrete adapter
    // scores 1004096 and ranks above the 128 MiB integrated one. best_gpu_index is that adapter's
    // own index (1), not its position in the list (0).
    EXPECT_EQ(hw.gpus[0], (GpuInfo{"NVIDIA GeForce RTX 3050 Laptop GPU", 4096, 1004096, 1, true}));
    EXPECT_EQ(hw.gpus[1], (GpuInfo{"Intel(R) UHD Graphics 620", 128, 128, 0, false}));
    EXPECT_EQ(hw.best_gpu_index, 1);
    EXPECT_TRUE(hw.gpu_usable);
    EXPECT_EQ(hw.recommended_compute, ComputePreference::Gpu);
    EXPECT_EQ(hw.recommended_model, "ggml-large-v3-turbo-q5_0.bin");
    EXPECT_TRUE(hw.detected);
}

struct ClassCase {
    const char* name;
    std::uint64_t mib;
    bool discrete;
};

TEST(HardwareRules, DiscreteOrNot) {
    // An Intel integrated name stays non-discrete even with 8000 MiB, while another Intel name is
    // discrete. A name matching no rule is discrete only from 3000 MiB up, as 2999 against 4096
    // shows.
    const ClassCase cases[] = {
        {"AMD Radeon RX 6600", 8176, true},  // by name
        {"Some Adapter", 4096, true},        // by memory (>= 3000 MiB)
        {"Some Adapter", 2999, false},
        {"Intel(R) Iris(R) Xe Graphics", 8000, false},  // integrated wins over memory
        {"Intel(R) HD Graphics 530", 4000, false},
        {"Intel(R) Arc(TM) A770 Graphics", 16000, true},  // Intel, but not an integrated name
        {"AMD Radeon(TM) Graphics", 512, false},
        {"NVIDIA Quadro P1000", 4096, true},
        {"", 256, false},
    };
    for (const auto& c : cases) {
        const HardwareInfo hw = classify_hardware({"cpu", 4, 0, {adapter(c.name, c.mib, 0)}});
        ASSERT_EQ(hw.gpus.size(), 1u);
        EXPECT_EQ(hw.gpus[0].is_discrete, c.discrete) << c.name;
        EXPECT_EQ(hw.gpus[0].score, c.mib + (c.discrete ? 1000000 : 0)) << c.name;
    }
}

// With only an integrated adapter the GPU is unusable and compute is CPU. The model then follows
// the thread count: 8 or 12 threads give the small model, 4 give the base one.
TEST(HardwareRules, IntegratedOnlyRecommendsByThreads) {
    for (auto [threads, model] : {std::pair<std::uint64_t, const char*>{12, "ggml-small-q5_1.bin"},
                                  {8, "ggml-small-q5_1.bin"},
                                  {4, "ggml-base-q5_1.bin"}}) {
        const HardwareInfo hw = classify_hardware({"cpu", threads, 0, {adapter("Intel(R) UHD Graphics 620", 128, 0)}});
        EXPECT_FALSE(hw.gpu_usable);
        EXPECT_EQ(hw.recommended_compute, ComputePreference::Cpu);
        EXPECT_EQ(hw.recommended_model, model) << threads;
    }
}

// With a single adapter it is also the first-ranked one, so its 2048 MiB alone decides both
// usability and the model.
TEST(HardwareRules, SmallDiscreteGpuGetsSmallModel) {
    // Usable (>= 1024 MiB) but the first-ranked GPU has < 3500 MiB.
    const HardwareInfo hw = classify_hardware({"cpu", 4, 0, {adapter("NVIDIA GeForce GTX 1050", 2048, 0)}});
    EXPECT_TRUE(hw.gpu_usable);
    EXPECT_EQ(hw.recommended_model, "ggml-small-q5_1.bin");
}

TEST(HardwareRules, SoftwareAdaptersNeverListed) {
    // With every adapter flagged software the list is empty, best_gpu_index falls back to 0, and
    // the blank CPU name becomes "Unknown CPU".
    const HardwareInfo hw = classify_hardware({"",
                                               4,
                                               0,
                                               {adapter("Microsoft Basic Render Driver", 0, 0, true),
                                                adapter("llvmpipe (LLVM 15.0.6, 256 bits)", 0, -1, true)}});
    EXPECT_TRUE(hw.gpus.empty());
    EXPECT_EQ(hw.best_gpu_index, 0);
    EXPECT_FALSE(hw.gpu_usable);
    EXPECT_EQ(hw.cpu_name, "Unknown CPU");
}

// Adapters are ordered by score, highest first, and equal scores keep their input order. D (8192)
// and B (2048) lead, then A and C, both 512, in the order given.
TEST(HardwareRules, RankingIsStableWithinGroups) {
    const HardwareInfo hw = classify_hardware({"cpu",
                                               4,
                                               0,
                                               {adapter("Adapter A", 512, 0), adapter("NVIDIA B", 2048, 1),
                                                adapter("Adapter C", 512, 2), adapter("NVIDIA D", 8192, 3)}});
    std::vector<int> order;
    for (const auto& g : hw.gpus) order.push_back(g.index);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 0, 2}));
    EXPECT_EQ(hw.best_gpu_index, 3);
}

// Uses the real machine, so it asserts only values any machine must meet rather than specific
// hardware.
TEST(HardwareDetection, RunsOnThisMachine) {
    const HardwareInfo hw = detect_hardware();
    EXPECT_TRUE(hw.detected);
    EXPECT_GE(hw.threads, 1u);
    EXPECT_GT(hw.ram_mb, 0u);
    EXPECT_FALSE(hw.cpu_name.empty());
    // CPU rasterisers (llvmpipe) are not GPUs.
    for (const auto& g : hw.gpus) EXPECT_EQ(g.name.find("llvmpipe"), std::string::npos);
}

}  // namespace
}  // namespace zt
