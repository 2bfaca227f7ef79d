#include "recording/buffered_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zt {

Result<BufferedFileWriter> BufferedFileWriter::create(const std::filesystem::path& path) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::unexpected(errno_error(errno ? errno : EIO));
    // Our own buffer does the batching; stdio's would only copy twice.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return BufferedFileWriter(f);
}

BufferedFileWriter::BufferedFileWriter(std::FILE* file) : file_(file), buffer_(kCapacity) {}

BufferedFileWriter::~BufferedFileWriter() {
    if (file_) (void)flush();
}

// Writes from the front of `bytes`; `done` counts what reached the file, also on an error.
Result<> BufferedFileWriter::write_file(std::span<const std::uint8_t> bytes, std::size_t& done) {
    done = 0;
    while (done < bytes.size()) {
        errno = 0;
        std::size_t n = std::fwrite(bytes.data() + done, 1, bytes.size() - done, file_.get());
        if (n == 0) {
            if (errno == EINTR) {
                std::clearerr(file_.get());
                continue;
            }
            int err = errno ? errno : EIO;
            std::clearerr(file_.get());
            return std::unexpected(errno_error(err));
        }
        done += n;
    }
    return {};
}

Result<> BufferedFileWriter::write_direct(std::initializer_list<std::span<const std::uint8_t>> parts) {
    const off_t start = ::ftello(file_.get());
    std::size_t written = 0;
    for (auto part : parts) {
        std::size_t done = 0;
        Result<> r = write_file(part, done);
        written += done;
        if (r) continue;
        // Cut the piece off again, so the next write does not land inside it.
        if (written > 0 && (start < 0 || ::ftruncate(::fileno(file_.get()), start) != 0 ||
                            ::fseeko(file_.get(), start, SEEK_SET) != 0))
            torn_ = true;
        return r;
    }
    return {};
}

Result<> BufferedFileWriter::flush() {
    if (used_ == 0) return {};
    if (!file_) return fail("file already closed");
    std::size_t done = 0;
    Result<> r = write_file({buffer_.data(), used_}, done);
    // Keep what did not reach the file so the byte stream stays whole if a retry works.
    std::memmove(buffer_.data(), buffer_.data() + done, used_ - done);
    used_ -= done;
    return r;
}

Result<> BufferedFileWriter::write(std::span<const std::uint8_t> bytes) { return write({bytes}); }

Result<> BufferedFileWriter::write(std::initializer_list<std::span<const std::uint8_t>> parts) {
    if (!file_) return fail("file already closed");
    if (torn_) return fail("the file ends in a torn write");
    std::size_t total = 0;
    for (auto part : parts) total += part.size();
    if (total > kCapacity - used_) {
        if (auto r = flush(); !r) return r;
        if (total >= kCapacity) return write_direct(parts);
    }
    for (auto part : parts) {
        if (part.empty()) continue;
        std::memcpy(buffer_.data() + used_, part.data(), part.size());
        used_ += part.size();
    }
    return {};
}

Result<> BufferedFileWriter::close() {
    if (!file_) return {};
    Result<> r = flush();
    std::FILE* f = file_.release();
    used_ = 0;
    if (std::fclose(f) != 0 && r) r = std::unexpected(errno_error(errno ? errno : EIO));
    return r;
}

}  // namespace zt
