/*
 * Reads host facts for the platform API, each as an empty optional when the system cannot tell.
 */
#include "platform/api/system_info.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace zt::platform {

std::optional<std::string> cpu_brand() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Takes the first line starting with "model name" and returns the text after its colon as
        // is, leading space included.
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        return line.substr(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> logical_processors() {
    const unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return std::nullopt;
    return n;
}

std::optional<std::uint64_t> physical_memory_bytes() {
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return std::nullopt;
    // totalram counts units of mem_unit bytes; the product is taken in 64 bits.
    return static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
}

}  // namespace zt::platform
