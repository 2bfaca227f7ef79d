/*
 * Checks a legacy whisper model file by reading only its headers and seeking past every data
 * block, so a truncated or malformed file is rejected before the engine loads it. check_model_file
 * reads the file size once, then drives a Reader that reads fixed-size integers and skips byte
 * counts, refusing any skip that would pass that size. The file is held by a unique_ptr that
 * closes it on every return path. Each stage (magic, hyper-parameters, mel filters, vocabulary,
 * tensors) fails with its own message.
 */
#include "stt/model_file_check.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <ggml.h>

namespace zt {
namespace {

constexpr std::int32_t kGgmlMagic = 0x67676d6c;

// Deleter that lets unique_ptr close the FILE on each early return.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Works against the size measured before opening, so skip can refuse to seek beyond the end.
// Seeking past the end would not fail on its own.
class Reader {
public:
    Reader(std::FILE* f, std::uint64_t size) : f_(f), size_(size) {}
    bool i32(std::int32_t& v) { return bytes(&v, sizeof v); }
    bool bytes(void* out, std::size_t n) { return std::fread(out, 1, n, f_) == n; }
    // Skips n bytes; false when that passes the end of the file.
    bool skip(std::uint64_t n) {
        const long pos = std::ftell(f_);
        // Skipping exactly to the end is allowed and one byte more is not; a failed ftell also
        // counts as cut short.
        if (pos < 0 || static_cast<std::uint64_t>(pos) + n > size_) return false;
        return std::fseek(f_, static_cast<long>(n), SEEK_CUR) == 0;
    }
    std::uint64_t position() const { return static_cast<std::uint64_t>(std::ftell(f_)); }

private:
    std::FILE* f_;
    std::uint64_t size_;
};

}  // namespace

Result<> check_model_file(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return fail(ec.message());
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail("cannot open the model file");
    Reader r(file.get(), size);

    std::int32_t magic = 0;
    if (!r.i32(magic) || magic != kGgmlMagic) return fail("not a whisper model (bad magic)");
    // The eleven hyper-parameters only have to be present; their values are not checked.
    std::int32_t hparams[11];
    if (!r.bytes(hparams, sizeof hparams)) return fail("model header cut short");

    std::int32_t n_mel = 0, n_fft = 0;
    // Both counts must be non-negative and are multiplied in 64 bits. For example, 2 x 3 filters
    // skip 24 bytes.
    if (!r.i32(n_mel) || !r.i32(n_fft) || n_mel < 0 || n_fft < 0 ||
        !r.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * sizeof(float))) {
        return fail("mel filters cut short");
    }
    std::int32_t n_vocab = 0;
    if (!r.i32(n_vocab) || n_vocab < 0) return fail("vocabulary cut short");
    // Each vocabulary entry is a length followed by that many bytes, all of which must lie inside
    // the file.
    for (std::int32_t i = 0; i < n_vocab; ++i) {
        std::int32_t len = 0;
        if (!r.i32(len) || len < 0 || !r.skip(static_cast<std::uint64_t>(len))) return fail("vocabulary cut short");
    }

    int tensors = 0;
    // Every skip is bounded by size, so the loop either ends exactly at the end of the file or
    // fails on the tensor that overruns it.
    while (r.position() < size) {
        std::int32_t n_dims = 0, name_len = 0, ttype = 0;
        if (!r.i32(n_dims) || !r.i32(name_len) || !r.i32(ttype)) {
            return fail(fmt::format("tensor {} header cut short", tensors));
        }
        // The type index is range-checked against ggml's type count before it is passed to ggml's
        // size functions.
        if (n_dims < 1 || n_dims > 4 || name_len < 0 || ttype < 0 || ttype >= GGML_TYPE_COUNT) {
            return fail(fmt::format("tensor {} header is invalid", tensors));
        }
        const auto type = static_cast<ggml_type>(ttype);
        if (ggml_blck_size(type) <= 0 || ggml_type_size(type) == 0) {
            return fail(fmt::format("tensor {} has an unknown type", tensors));
        }
        std::uint64_t elements = 1;
        for (int d = 0; d < n_dims; ++d) {
            std::int32_t ne = 0;
            if (!r.i32(ne) || ne < 0) return fail(fmt::format("tensor {} header cut short", tensors));
            elements *= static_cast<std::uint64_t>(ne);
        }
        // Data bytes are the element count divided by the block size, times the block's byte size.
        // For example, 64 elements in 32-element blocks of 18 bytes give 36 bytes.
        const std::uint64_t data = elements / static_cast<std::uint64_t>(ggml_blck_size(type)) * ggml_type_size(type);
        if (!r.skip(static_cast<std::uint64_t>(name_len)) || !r.skip(data)) {
            return fail(fmt::format("tensor {} cut short", tensors));
        }
        ++tensors;
    }
    // A file that ends right after its vocabulary passes every earlier stage but is still refused
    // here.
    if (tensors == 0) return fail("model has no tensors");
    return {};
}

}  // namespace zt
