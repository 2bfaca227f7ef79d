#pragma once
// Runs a command on the machine Wine runs on, for the checks only its own tools can
// make: a picture of the X screen (`import`), a recorded file read by ffprobe or dav1d.
//
//     auto probe = test::run_unix("ffprobe -v error -show_streams '" + path + "'", 60s);
//     ASSERT_TRUE(probe && probe->status == 0) << (probe ? probe->output : "no answer");
//
// The command goes to /bin/sh as written (quote its arguments for the shell), in a folder of
// its own, which `unix_path` names for arguments.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zt::test {

struct UnixResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Nothing when the command could not be started or did not end within `limit`.
std::optional<UnixResult> run_unix(const std::string& command, std::chrono::milliseconds limit);

// The Unix path of a Windows path (Wine's own mapping), for the commands above.
std::optional<std::string> unix_path(const std::filesystem::path& windows_path);

}  // namespace zt::test
