#pragma once
// Receives the bytes of one uploaded file part: checks the leading magic bytes
// before anything touches the disk, enforces the size limit, and streams the
// rest into a temporary file that is deleted unless the store takes it over.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "server/media_kind.h"

namespace zt::server {

enum class UploadFailure {
    TooLarge,   // 413
    WrongType,  // 415
    Storage,    // 507: the disk refused (full, read-only, ...)
};

class UploadSink {
public:
    UploadSink(MediaKind kind, uint64_t max_bytes, std::filesystem::path temp_dir);
    ~UploadSink();
    UploadSink(const UploadSink&) = delete;
    UploadSink& operator=(const UploadSink&) = delete;

    // False once the upload cannot succeed; failure() says why.
    bool write(std::string_view chunk);
    // Whether the bytes so far made a file (the signature matched and it was created).
    bool has_file() const { return fd_ >= 0; }
    // The store moved the file to its final name before finish(): a failure from
    // here on removes it there.
    void moved_to(std::filesystem::path path) { temp_path_ = std::move(path); }
    // The part ended: a file shorter than its magic is the wrong type; flushes to disk.
    Result<> finish();
    // The store renamed the file into place: the destructor leaves it alone.
    void release() { released_ = true; }

    std::optional<UploadFailure> failure() const { return failure_; }
    // Details of a Storage failure, for the log.
    const std::optional<Error>& storage_error() const { return storage_error_; }
    uint64_t size() const { return size_; }
    const std::filesystem::path& temp_path() const { return temp_path_; }

private:
    bool fail_with(UploadFailure f);
    bool fail_storage(Error e);
    bool open_temp();
    bool write_fd(std::string_view data);
    bool flush_buffer();

    static constexpr size_t kWriteChunk = 64 * 1024;

    MediaKind kind_;
    uint64_t max_bytes_;
    std::filesystem::path temp_dir_;
    std::filesystem::path temp_path_;
    std::string head_;      // bytes held back until the magic is known to match
    std::string buffer_;    // bytes for the file not yet written
    uint64_t written_ = 0;  // bytes written to the file
    int fd_ = -1;
    uint64_t size_ = 0;
    bool released_ = false;
    std::optional<UploadFailure> failure_;
    std::optional<Error> storage_error_;
};

}  // namespace zt::server
