#pragma once
// The headless desktop a test runs on: a private Xvfb, DISPLAY pointing at it, GTK's
// settings kept in memory and the accessibility bus off, for this process and every
// program it starts. GTK reads these once, when its thread starts, so a test binary
// sets them up once, before its first test:
//
//     // in one source file of the binary
//     const auto& desktop = zt::test::install_headless_desktop({.width = 800, .height = 600});
//     ... desktop.display()
//
// Benchmarks, which have no GoogleTest main, hold a HeadlessDesktop themselves.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace zt::test {

struct HeadlessDesktopOptions {
    int width = 1920, height = 1080;
    std::vector<std::string> xvfb_args{};
    // Runs before the X server stops at the end of the binary (for example to stop
    // GTK's thread, which ends the process when its display dies under it).
    std::function<void()> before_stop{};
};

class HeadlessDesktop {
public:
    explicit HeadlessDesktop(const HeadlessDesktopOptions& options = {});
    ~HeadlessDesktop();
    HeadlessDesktop(const HeadlessDesktop&) = delete;
    HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

    const std::string& display() const { return xvfb_->display(); }
    Xvfb& xvfb() { return *xvfb_; }

private:
    std::unique_ptr<Xvfb> xvfb_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Registers a GoogleTest Environment that starts the desktop before the first test and
// stops it after the last; call once per binary, from a global initializer. The
// returned object is valid (display() answers) from the first test on.
class HeadlessDesktopEnvironment;
const HeadlessDesktopEnvironment& install_headless_desktop(HeadlessDesktopOptions options = {});

class HeadlessDesktopEnvironment {
public:
    // ":N" of the desktop's X server; throws before the environment is set up.
    const std::string& display() const;
    HeadlessDesktop& desktop() const;

private:
    friend const HeadlessDesktopEnvironment& install_headless_desktop(HeadlessDesktopOptions);
    struct Impl;
    Impl* impl_ = nullptr;
};

}  // namespace zt::test
