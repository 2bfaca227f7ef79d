/*
 * Turns raw machine facts into a ranked GPU list plus a compute and model recommendation.
 * detect_hardware gathers the processor brand, logical processor count, memory and adapters from
 * the platform layer, putting defaults in place of missing values. It hands them to
 * classify_hardware, which holds every rule and makes no system calls. Each non-software adapter
 * is scored by classify_adapter and the list is sorted best first. The top entry drives both the
 * default GPU index and the model choice. The two thread-count helpers ignore the facts and read
 * hardware_concurrency directly.
 */
#include "stt/hardware.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "common/logging.h"
#include "platform/api/gpus.h"
#include "platform/api/system_info.h"

namespace zt {
namespace {

constexpr std::string_view kLogTarget = "Zorvik_Tavolin::stt::hw_detect";
constexpr std::uint64_t kMiB = 1024 * 1024;
// At least this much dedicated memory makes an adapter discrete even when its name matches no
// discrete marker, unless the name already marked it integrated.
constexpr std::uint64_t kDiscreteByMemoryBytes = 3145728000;  // 3000 MiB
// Added to a discrete adapter's score so it outranks every non-discrete one while memory stays
// under 1000000 MB: a 2048 MB discrete card scores 1002048 against 8192 for an 8 GB integrated
// one.
constexpr std::uint64_t kDiscreteBonus = 1000000;

// Only ASCII letters change; the unsigned char cast keeps tolower defined for bytes above 127,
// which pass through untouched.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles, [&](std::string_view n) { return hay.find(n) != std::string_view::npos; });
}

std::string trim(std::string_view s) {
    const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

GpuInfo classify_adapter(const AdapterDesc& a) {
    const std::string lower = ascii_lower(a.name);
    // Integrated needs the vendor marker plus one of the family markers in the lowered name, so
    // case does not matter; an integrated adapter is never discrete, even with a large memory
    // figure.
    const bool integrated =
        lower.find("intel") != std::string::npos && contains_any(lower, {"uhd", "hd graphics", "iris"});
    const bool discrete = !integrated && (contains_any(lower, {"nvidia", "geforce", "rtx", "gtx", "radeon rx"}) ||
                                          a.dedicated_memory_bytes >= kDiscreteByMemoryBytes);
    GpuInfo g;
    g.name = a.name;
    // Integer division truncates: 4294967295 bytes gives 4095 MB.
    g.vram_mb = a.dedicated_memory_bytes / kMiB;
    g.score = g.vram_mb + (discrete ? kDiscreteBonus : 0);
    g.index = a.index;
    g.is_discrete = discrete;
    return g;
}

}  // namespace

HardwareInfo classify_hardware(const MachineFacts& facts) {
    HardwareInfo hw;
    const std::string brand = trim(facts.cpu_brand);
    hw.cpu_name = brand.empty() ? "Unknown CPU" : brand;
    hw.threads = facts.threads;
    hw.ram_mb = facts.ram_bytes / kMiB;

    for (const AdapterDesc& a : facts.adapters) {
        // Software adapters are dropped before ranking, so they can never be chosen or make the
        // GPU usable.
        if (a.is_software) continue;
        hw.gpus.push_back(classify_adapter(a));
    }
    // A stable sort on descending score keeps enumeration order among equal scores, so a tie goes
    // to the adapter listed first.
    std::ranges::stable_sort(hw.gpus, std::ranges::greater{}, &GpuInfo::score);
    // With no adapters left the index falls back to 0 rather than being absent.
    hw.best_gpu_index = hw.gpus.empty() ? 0 : hw.gpus.front().index;

    // Any listed adapter with at least 1024 MB, not only the top one, makes the GPU usable.
    hw.gpu_usable = std::ranges::any_of(hw.gpus, [](const GpuInfo& g) { return g.vram_mb >= 1024; });
    if (hw.gpu_usable) {
        hw.recommended_compute = ComputePreference::Gpu;
        // The model choice looks only at the top-ranked adapter, which may not be the one that
        // passed the 1024 MB test. A 2048 MB discrete card ranks above an 8192 MB integrated one,
        // so such a machine gets the small model.
        hw.recommended_model = hw.gpus.front().vram_mb >= 3500 ? "ggml-large-v3-turbo-q5_0.bin" : "ggml-small-q5_1.bin";
    } else {
        hw.recommended_compute = ComputePreference::Cpu;
        // Without a usable GPU, 8 or more threads earn the small model and fewer get the base
        // model.
        hw.recommended_model = hw.threads >= 8 ? "ggml-small-q5_1.bin" : "ggml-base-q5_1.bin";
    }
    hw.detected = true;
    return hw;
}

HardwareInfo detect_hardware() {
    MachineFacts facts;
    facts.cpu_brand = platform::cpu_brand().value_or("");
    // An unknown processor count becomes 4 and unknown memory 0 MB. A missing brand becomes an
    // empty string, which classify_hardware replaces with its placeholder name.
    facts.threads = platform::logical_processors().value_or(4);
    facts.ram_bytes = platform::physical_memory_bytes().value_or(0);
    for (const platform::GpuAdapter& a : platform::list_gpus()) {
        facts.adapters.push_back(AdapterDesc{a.name, a.dedicated_memory_bytes, a.index, a.is_software});
    }
    HardwareInfo hw = classify_hardware(facts);
    log::info(kLogTarget, "Hardware detected",
              {{"cpu", hw.cpu_name},
               {"threads", std::to_string(hw.threads)},
               {"ram_mb", std::to_string(hw.ram_mb)},
               {"gpus", std::to_string(hw.gpus.size())},
               {"gpu_usable", hw.gpu_usable ? "true" : "false"}});
    return hw;
}

int whisper_thread_count() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when it cannot tell; otherwise the count is capped at 8, so a
    // 16-thread machine gets 8.
    if (n == 0) return 4;
    return static_cast<int>(std::min(n, 8u));
}

int live_whisper_thread_count() {
    const unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return 2;
    // Half the parallelism, kept within 1 to 8: 2 threads give 1, 12 give 6, 32 give 8, and an
    // unknown count gives 2.
    return static_cast<int>(std::clamp(n / 2, 1u, 8u));
}

}  // namespace zt
