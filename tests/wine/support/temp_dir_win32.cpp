// The test kit's folder and environment helpers for the Windows build (no mkdtemp or
// setenv there).
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace zt::test {

// The seed is mixed with the process id so that parallel test processes pick different names. A
// name looks like zt-test-0 up to zt-test-999999999. create_directory returns false when the name
// is already taken, so a clash just tries another name, and the constructor throws after 100
// failures.
TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 rng(seed() ^ GetCurrentProcessId());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("zt-test-" + std::to_string(rng() % 1'000'000'000));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions are added first so that read-only entries do not block removal. Errors go
    // into ec, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The earlier value is kept so the destructor can restore it.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    // With _putenv_s, an empty value removes the variable, so nullopt means unset.
    _putenv_s(name_.c_str(), value ? value->c_str() : "");
}

// If the variable had no value before, the empty string removes it again.
ScopedEnv::~ScopedEnv() { _putenv_s(name_.c_str(), old_ ? old_->c_str() : ""); }

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace zt::test
