#pragma once
// A file behind one fixed write buffer: few system calls while two encoder
// threads write small blocks, and nothing hidden in a library's own buffering.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "common/error.h"

namespace zt {

class BufferedFileWriter {
public:
    static constexpr std::size_t kCapacity = 262144;

    // Creates (or truncates) the file for writing.
    static Result<BufferedFileWriter> create(const std::filesystem::path& path);

    BufferedFileWriter(BufferedFileWriter&&) noexcept = default;
    BufferedFileWriter& operator=(BufferedFileWriter&&) noexcept = default;
    // Flushes what it can and closes the file; errors are lost here, use close() to see them.
    ~BufferedFileWriter();

    // Copies into the buffer when it fits; otherwise flushes first, and a write
    // at least as large as the whole buffer then goes straight to the file.
    Result<> write(std::span<const std::uint8_t> bytes);
    Result<> flush();
    // Flushes and closes; the file is closed even when the flush fails.
    Result<> close();

    std::size_t buffered() const { return used_; }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    explicit BufferedFileWriter(std::FILE* file);
    Result<> write_direct(std::span<const std::uint8_t> bytes);

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

}  // namespace zt
