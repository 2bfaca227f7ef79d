#pragma once
// Errors as values: a message plus an optional cause, read as a chain from the
// failing step down to the root ("create .part file: Permission denied").
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace zt {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // Wraps this error under a new outer step.
    [[nodiscard]] Error context(std::string outer) const&;
    [[nodiscard]] Error context(std::string outer) &&;

    // The outermost text, what the user sees.
    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    // Every step joined with ": ", what the log shows.
    std::string chain() const;

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// Adds an outer step to a failed result; a success passes through.
template <typename T>
Result<T> with_context(Result<T> r, std::string outer) {
    if (!r) return std::unexpected(std::move(r.error()).context(std::move(outer)));
    return r;
}

// Text of errno as an Error ("No such file or directory").
Error errno_error(int err);

}  // namespace zt
