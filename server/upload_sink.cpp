#include "server/upload_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "server/item_id.h"

namespace zt::server {

UploadSink::UploadSink(MediaKind kind, uint64_t max_bytes, std::filesystem::path temp_dir)
    : kind_(kind), max_bytes_(max_bytes), temp_dir_(std::move(temp_dir)) {}

UploadSink::~UploadSink() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_ && !temp_path_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temp_path_, ec);
    }
}

bool UploadSink::fail_with(UploadFailure f) {
    if (!failure_) failure_ = f;
    return false;
}

bool UploadSink::fail_storage(Error e) {
    if (!failure_) storage_error_ = std::move(e);
    return fail_with(UploadFailure::Storage);
}

bool UploadSink::open_temp() {
    auto name = generate_item_id();
    if (!name) return fail_storage(name.error());
    temp_path_ = temp_dir_ / (*name + ".part");
    fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd_ < 0) {
        int err = errno;
        temp_path_.clear();
        return fail_storage(errno_error(err).context("create temporary file"));
    }
    return true;
}

bool UploadSink::write_fd(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_storage(errno_error(errno).context("write temporary file"));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool UploadSink::write(std::string_view chunk) {
    if (failure_) return false;
    if (chunk.size() > max_bytes_ - size_) return fail_with(UploadFailure::TooLarge);
    size_ += chunk.size();

    if (fd_ < 0) {
        std::string_view magic = magic_bytes(kind_);
        size_t take = std::min(chunk.size(), magic.size() - head_.size());
        head_.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        if (!magic.starts_with(head_)) return fail_with(UploadFailure::WrongType);
        if (head_.size() < magic.size()) return true;
        if (!open_temp()) return false;
        buffer_.reserve(kWriteChunk);
        buffer_.append(head_);
        head_.clear();
    }
    // cpp-httplib hands the body over 4 KiB at a time; one write per 64 KiB
    // costs far fewer system calls.
    buffer_.append(chunk);
    if (buffer_.size() < kWriteChunk) return true;
    return flush_buffer();
}

bool UploadSink::flush_buffer() {
    bool ok = write_fd(buffer_);
    if (ok && !buffer_.empty()) {
        // Starts these bytes on their way to the disk now, so the flush at the end
        // waits only for the last of them. Only a head start: durability still
        // comes from that flush.
        (void)::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(buffer_.size()),
                                SYNC_FILE_RANGE_WRITE);
        written_ += buffer_.size();
    }
    buffer_.clear();
    return ok;
}

Result<> UploadSink::finish() {
    if (failure_) return fail("upload already failed");
    if (fd_ < 0) {
        failure_ = UploadFailure::WrongType;
        return fail("file shorter than its signature");
    }
    if (!flush_buffer()) return std::unexpected(*storage_error_);
    // The file must be on disk before its row is committed. Flushed after the
    // move to its final name, on ext4 this also carries the new folder entry.
    if (::fsync(fd_) != 0) {
        fail_storage(errno_error(errno).context("flush temporary file"));
        return std::unexpected(*storage_error_);
    }
    if (::close(fd_) != 0) {
        fd_ = -1;
        fail_storage(errno_error(errno).context("close temporary file"));
        return std::unexpected(*storage_error_);
    }
    fd_ = -1;
    return {};
}

}  // namespace zt::server
