#pragma once
// One inventory of the machine: processor, memory, GPUs ranked, and what follows
// from it (GPU verdict for Auto mode, default GPU, recommended model).
#include <cstdint>
#include <string>
#include <vector>

#include "common/recognition_settings.h"

namespace zt {

struct GpuInfo {
    std::string name;
    std::uint64_t vram_mb = 0;
    std::uint64_t score = 0;  // vram_mb, plus 1000000 for a discrete adapter
    std::int32_t index = 0;   // device index given to whisper
    bool is_discrete = false;

    bool operator==(const GpuInfo&) const = default;
};

struct HardwareInfo {
    std::string cpu_name = "Unknown CPU";
    std::vector<GpuInfo> gpus;
    std::string recommended_model;
    std::uint64_t threads = 4;
    std::uint64_t ram_mb = 0;
    std::int32_t best_gpu_index = 0;
    bool gpu_usable = false;
    bool detected = false;
    ComputePreference recommended_compute = ComputePreference::Cpu;
};

// An adapter as enumerated, before classification.
struct AdapterDesc {
    std::string name;
    std::uint64_t dedicated_memory_bytes = 0;
    std::int32_t index = 0;
    bool is_software = false;
};

struct MachineFacts {
    std::string cpu_brand;  // raw; empty when none is reported
    std::uint64_t threads = 4;
    std::uint64_t ram_bytes = 0;
    std::vector<AdapterDesc> adapters;
};

// The classification, ranking and recommendation rules over plain facts.
HardwareInfo classify_hardware(const MachineFacts& facts);

// Queries the machine (processor, memory, Vulkan devices) and classifies it.
HardwareInfo detect_hardware();

// Worker threads for whisper: available parallelism up to 8; 4 when unknown.
int whisper_thread_count();
// Threads for the live worker, which shares the machine with the recorder's encoders:
// half the available parallelism, 1 to 8. ggml's barrier spins, so a thread that
// loses its core stalls the others (2 threads on 2 busy cores: 0.4-5.2 s per
// decode against 0.27-0.48 s with 1; figures in bench/stt/README.md).
int live_whisper_thread_count();

}  // namespace zt
