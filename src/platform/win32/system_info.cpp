/*
 * Reads processor and memory facts from Windows, each as an optional that is empty when the system
 * call fails or gives nothing usable.
 */
#include "platform/api/system_info.h"

#include <windows.h>

#include "platform/win32/win32_text.h"

namespace zt::platform {

std::optional<std::string> cpu_brand() {
    wchar_t name[256] = {};
    DWORD size = sizeof(name);
    // size is in bytes, as RegGetValueW expects, not characters; an empty name counts as unknown.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString",
                     RRF_RT_REG_SZ, nullptr, name, &size) != ERROR_SUCCESS ||
        name[0] == 0) {
        return std::nullopt;
    }
    return win32::to_utf8(name);
}

std::optional<std::uint64_t> logical_processors() {
    // ALL_PROCESSOR_GROUPS counts every group's processors; zero means the call failed.
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (n == 0) return std::nullopt;
    return n;
}

std::optional<std::uint64_t> physical_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return status.ullTotalPhys;
}

}  // namespace zt::platform
