/*
 * Starts Xvfb as a child with -displayfd 1, so the server picks a free display and prints its
 * number on stdout. The constructor blocks until a full line arrives, then builds ":N" from it.
 */
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace zt::test {

Xvfb::Xvfb(int width, int height, int depth, std::vector<std::string> extra) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    // The server writes its display number to standard output once it accepts clients.
    ChildOptions o;
    o.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<ChildProcess>(o);
    const auto ready = server_->wait_ready([&] { return server_->stdout_text().ends_with('\n'); },
                                           std::chrono::seconds(15), "Xvfb to report its display");
    if (!ready) throw std::runtime_error(ready.message());
    std::string number = server_->stdout_text();
    // Drops the newline that wait_ready waited for: "99\n" becomes ":99".
    number.pop_back();
    display_ = ":" + number;
}

Xvfb::~Xvfb() = default;

}  // namespace zt::test
