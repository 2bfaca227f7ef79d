/*
 * Replaces a file in one step. The bytes go to a fresh file beside the target and are flushed to
 * disk, and then that file is renamed over the target, so readers see either the old content or
 * the new one, never a partial write.
 */
#include "platform/api/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace zt::platform {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked: if 10 bytes are asked and 4 are written, the next
        // round writes the remaining 6.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

Result<> write_file_atomically(const std::filesystem::path& target, std::string_view bytes, FileAccess access) {
    auto dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::random_device rd;
    // The same directory keeps the rename on one filesystem, and the random suffix keeps writers
    // that run at once apart, e.g. "a.json.tmp-12345".
    auto tmp = dir / (target.filename().string() + ".tmp-" + std::to_string(rd()));
    mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
    // O_EXCL makes the open fail rather than reuse a file that already has this name; the mode is
    // still reduced by the umask.
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (f.fd < 0) return std::unexpected(errno_error(errno).context("create temporary file"));
    auto cleanup_fail = [&](Error e) -> Result<> {
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(e));
    };
    if (auto r = write_all(f.fd, bytes); !r) return cleanup_fail(r.error().context("write temporary file"));
    if (::fsync(f.fd) != 0) return cleanup_fail(errno_error(errno).context("flush temporary file"));
    ::close(f.fd);
    // Cleared so the Fd destructor does not close the descriptor a second time.
    f.fd = -1;
    if (::rename(tmp.c_str(), target.c_str()) != 0) return cleanup_fail(errno_error(errno).context("replace file"));
    // Make the rename itself durable.
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // The file is already replaced, so a failure to open or sync the directory is ignored.
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

}  // namespace zt::platform
