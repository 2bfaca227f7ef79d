/*
 * Starts a private Xvfb at the requested size with 24-bit depth and sets DISPLAY, NO_AT_BRIDGE and
 * GSETTINGS_BACKEND for as long as the desktop lives. A GoogleTest Environment, installed once per
 * binary, creates that desktop in SetUp. It destroys the desktop in TearDown after running the
 * optional before_stop hook.
 */
#include "support/headless_desktop.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zt::test {

HeadlessDesktop::HeadlessDesktop(const HeadlessDesktopOptions& options)
    : xvfb_(std::make_unique<Xvfb>(options.width, options.height, 24, options.xvfb_args)) {
    // env_ is declared after xvfb_, so these variables are restored before the X server stops.
    env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", xvfb_->display()));
    // No accessibility bus to look for, and no dconf or desktop settings daemon to reach.
    env_.push_back(std::make_unique<ScopedEnv>("NO_AT_BRIDGE", "1"));
    env_.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "memory"));
}

HeadlessDesktop::~HeadlessDesktop() = default;

struct HeadlessDesktopEnvironment::Impl : ::testing::Environment {
    explicit Impl(HeadlessDesktopOptions o) : options(std::move(o)) {}
    void SetUp() override { desktop = std::make_unique<HeadlessDesktop>(options); }
    void TearDown() override {
        // before_stop runs while the X server is still up.
        if (options.before_stop) options.before_stop();
        desktop.reset();
    }
    HeadlessDesktopOptions options;
    std::unique_ptr<HeadlessDesktop> desktop;
};

const HeadlessDesktopEnvironment& install_headless_desktop(HeadlessDesktopOptions options) {
    static HeadlessDesktopEnvironment installed;
    // A second call throws; the one static object is what every caller receives.
    if (installed.impl_ != nullptr) throw std::logic_error("the headless desktop is installed once per binary");
    installed.impl_ = new HeadlessDesktopEnvironment::Impl(std::move(options));
    ::testing::AddGlobalTestEnvironment(installed.impl_);  // GoogleTest owns it from here
    return installed;
}

HeadlessDesktop& HeadlessDesktopEnvironment::desktop() const {
    // Throws both before SetUp has run and after TearDown has reset the desktop.
    if (impl_ == nullptr || !impl_->desktop) throw std::logic_error("the headless desktop is not set up yet");
    return *impl_->desktop;
}

const std::string& HeadlessDesktopEnvironment::display() const { return desktop().display(); }

}  // namespace zt::test
