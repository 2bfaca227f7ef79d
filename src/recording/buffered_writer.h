#pragma once
// A file behind one fixed write buffer: few system calls while two encoder
// threads write small blocks, and nothing hidden in a library's own buffering.
// Each write() is taken whole or not at all, so after a write error the file
// (and what is still buffered for it) ends with the last whole write.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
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
    // On an error none of `bytes` is kept: a direct write that failed part way
    // is cut off the file again (when that fails too, the writer refuses every
    // later write, so the torn piece stays the file's tail).
    Result<> write(std::span<const std::uint8_t> bytes);
    // The parts one after another, as one write: all of them or none.
    Result<> write(std::initializer_list<std::span<const std::uint8_t>> parts);
    Result<> flush();
    // Flushes and closes; the file is closed even when the flush fails.
    Result<> close();

    std::size_t buffered() const { return used_; }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    explicit BufferedFileWriter(std::FILE* file);
    Result<> write_direct(std::initializer_list<std::span<const std::uint8_t>> parts);
    Result<> write_file(std::span<const std::uint8_t> bytes, std::size_t& done);

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    // A piece of a write is in the file and could not be cut off.
    bool torn_ = false;
};

}  // namespace zt
