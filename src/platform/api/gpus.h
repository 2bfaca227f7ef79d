#pragma once
// The machine's graphics adapters as the GPU compute back end sees them.
#include <cstdint>
#include <string>
#include <vector>

namespace zt::platform {

struct GpuAdapter {
    std::string name;  // as the driver reports it
    std::uint64_t dedicated_memory_bytes = 0;
    int index = 0;             // whisper's gpu_device for this device
    bool is_software = false;  // rasteriser on the CPU (llvmpipe, Basic Render Driver)
};

// The devices the GPU back end of whisper would use, in its order, so that `index`
// (the position here) picks the same device there. Empty when no driver or loader
// is available.
std::vector<GpuAdapter> list_gpus();

}  // namespace zt::platform
