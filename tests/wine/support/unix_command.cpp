#include "wine/support/unix_command.h"

#include <windows.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace zt::test {
namespace fs = std::filesystem;

std::optional<std::string> unix_path(const fs::path& windows_path) {
    // Wine's kernel32 exports the mapping; Windows has no such call.
    using Mapping = char* (*)(const wchar_t*);
    const auto map = reinterpret_cast<Mapping>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (map == nullptr) return std::nullopt;
    char* name = map(fs::absolute(windows_path).c_str());
    if (name == nullptr) return std::nullopt;
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::optional<UnixResult> run_unix(const std::string& command, std::chrono::milliseconds limit) {
    TempDir dir;
    const auto folder = unix_path(dir.path());
    if (!folder) return std::nullopt;
    // Wine starts a Unix program without a process to wait on, so the script says it has
    // ended by renaming its status file into place, after the output is complete.
    std::ofstream(dir / "run.sh", std::ios::binary) << "cd \"$(dirname \"$0\")\"\n"
                                                    << "(\n"
                                                    << command << "\n) >output 2>&1 </dev/null\n"
                                                    << "echo $? >status.part\n"
                                                    << "mv status.part status\n";
    std::wstring line = L"sh \"" + fs::path(*folder + "/run.sh").wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info))
        return std::nullopt;
    if (info.hProcess) CloseHandle(info.hProcess);
    if (info.hThread) CloseHandle(info.hThread);

    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(dir / "status")) {
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    UnixResult r;
    r.status = std::stoi(read_file(dir / "status"));
    r.output = read_file(dir / "output");
    return r;
}

}  // namespace zt::test
