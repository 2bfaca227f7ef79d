#pragma once
// Transcript entries and the text file written next to a recording.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/error.h"

namespace zt {

struct TranscriptEntry {
    std::string speaker;  // "Я", "Собеседник" or "Собеседник {n}"
    std::string text;
    std::uint64_t start_ms = 0;

    bool operator==(const TranscriptEntry&) const = default;
};

// "[mm:ss] speaker: text\n" per entry; minutes are not wrapped at 60.
std::string format_transcript(std::span<const TranscriptEntry> entries);

// Creates missing parent folders and writes the whole file.
Result<> write_transcript(const std::filesystem::path& path, std::span<const TranscriptEntry> entries);

}  // namespace zt
