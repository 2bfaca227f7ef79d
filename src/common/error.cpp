/*
 * Builds error chains: context puts an error under a new outer message, and chain reads the
 * messages from the outermost down.
 */
#include "common/error.h"

#include <cstring>

namespace zt {

Error Error::context(std::string outer) const& {
    Error e(std::move(outer));
    // Copies this error as the cause; the && overload moves it instead.
    e.cause_ = std::make_shared<const Error>(*this);
    return e;
}

Error Error::context(std::string outer) && {
    Error e(std::move(outer));
    e.cause_ = std::make_shared<const Error>(std::move(*this));
    return e;
}

std::string Error::chain() const {
    std::string out = message_;
    for (const Error* c = cause_.get(); c; c = c->cause_.get()) {
        out += ": ";
        out += c->message_;
    }
    return out;
}

Error errno_error(int err) { return Error(std::strerror(err)); }

}  // namespace zt
