#include "recording/buffered_writer.h"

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

Result<> BufferedFileWriter::write_direct(std::span<const std::uint8_t> bytes) {
    if (!file_) return fail("file already closed");
    while (!bytes.empty()) {
        errno = 0;
        std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
        if (n == 0) {
            if (errno == EINTR) {
                std::clearerr(file_.get());
                continue;
            }
            int err = errno ? errno : EIO;
            std::clearerr(file_.get());
            return std::unexpected(errno_error(err));
        }
        bytes = bytes.subspan(n);
    }
    return {};
}

Result<> BufferedFileWriter::flush() {
    if (used_ == 0) return {};
    if (!file_) return fail("file already closed");
    std::size_t done = 0;
    Result<> r;
    while (done < used_) {
        errno = 0;
        std::size_t n = std::fwrite(buffer_.data() + done, 1, used_ - done, file_.get());
        if (n == 0) {
            if (errno == EINTR) {
                std::clearerr(file_.get());
                continue;
            }
            int err = errno ? errno : EIO;
            std::clearerr(file_.get());
            r = std::unexpected(errno_error(err));
            break;
        }
        done += n;
    }
    // Keep what did not reach the file so the byte stream stays whole if a retry works.
    std::memmove(buffer_.data(), buffer_.data() + done, used_ - done);
    used_ -= done;
    return r;
}

Result<> BufferedFileWriter::write(std::span<const std::uint8_t> bytes) {
    if (!file_) return fail("file already closed");
    if (bytes.size() <= kCapacity - used_) {
        std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {};
    }
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= kCapacity) return write_direct(bytes);
    std::memcpy(buffer_.data(), bytes.data(), bytes.size());
    used_ = bytes.size();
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
