/*
 * Renders transcript entries as timestamped lines and writes them to a file, creating the parent
 * folder first. Each failure is returned with context naming the step and the path.
 */
#include "stt/transcript.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "common/path_text.h"

namespace zt {

std::string format_transcript(std::span<const TranscriptEntry> entries) {
    std::string out;
    for (const TranscriptEntry& e : entries) {
        // Minutes are start_ms / 60000 without wrapping, so 3725000 ms prints as [62:05].
        out += fmt::format("[{:02}:{:02}] {}: {}\n", e.start_ms / 60000, (e.start_ms / 1000) % 60, e.speaker, e.text);
    }
    return out;
}

Result<> write_transcript(const std::filesystem::path& path, std::span<const TranscriptEntry> entries) {
    std::error_code ec;
    if (path.has_parent_path()) {
        // Succeeds without error when the folder already exists.
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(Error(ec.message()).context("create transcript folder"));
    }
    const std::string text = format_transcript(entries);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Reads errno right after the failed open so the reason is reported.
    if (!out) return std::unexpected(errno_error(errno).context(fmt::format("create {}", utf8_from_path(path))));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the check means a failed final flush is also reported as a write error.
    out.close();
    if (!out) return std::unexpected(errno_error(errno).context(fmt::format("write {}", utf8_from_path(path))));
    return {};
}

}  // namespace zt
