#pragma once
// The machine's graphics adapters as the GPU compute back end sees them.
#include <cstdint>
#include <string>
#include <vector>

namespace zt::platform {

struct GpuAdapter {
    std::string name;                        // as the driver reports it
    std::uint64_t dedicated_memory_bytes = 0;
    int index = 0;                           // device index, as whisper's gpu_device counts
    bool is_software = false;                // rasteriser on the CPU (llvmpipe, Basic Render Driver)
};

// In enumeration order; empty when no driver or loader is available.
std::vector<GpuAdapter> list_gpus();

}  // namespace zt::platform
