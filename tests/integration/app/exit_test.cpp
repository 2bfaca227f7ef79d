// The real program ends cleanly on SIGTERM whatever it is doing at that moment:
// status 0, its "Stopped" line, and nothing from a sanitizer (the asan and tsan
// presets run this same test). Each background thread it had started is stopped
// and joined, not left running while the process is torn down.
#include <gtest/gtest.h>
#include <signal.h>

#include <toml++/toml.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/scripted_http_server.h"
#include "program_ui.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"
#include "support/xvfb.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProgramUi;

constexpr const char* kOverlayTitle = "PelorinFastOverlayWnd";
constexpr auto kSettle = 30s;  // a shared machine, software OpenGL, maybe a sanitizer

class ProgramExit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = std::make_unique<test::Xvfb>(1280, 900); }
    static void TearDownTestSuite() { xvfb_.reset(); }

    static std::unique_ptr<ProgramUi> start(const fs::path& root,
                                            std::map<std::string, std::optional<std::string>> env = {}) {
        return std::make_unique<ProgramUi>(xvfb_->display(), root, std::move(env));
    }

    // SIGTERM; the program must end by itself, cleanly.
    static void terminate_cleanly(ProgramUi& ui) {
        ui.process().send_signal(SIGTERM);
        const auto status = ui.process().wait_for(kSettle);
        ASSERT_TRUE(status.has_value()) << "still running after SIGTERM\n" << ui.output();
        EXPECT_EQ(*status, 0) << ui.output();
        const std::string out = ui.output();
        EXPECT_NE(out.find("Stopped"), std::string::npos) << out;
        for (const char* report : {"Sanitizer", "runtime error:"}) {
            EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
    }

    static inline std::unique_ptr<test::Xvfb> xvfb_;
};

TEST_F(ProgramExit, WhileAnAreaSelectionIsOpen) {
    struct Case {
        const char* how;
        std::function<void(ProgramUi&)> open;
    };
    const Case cases[] = {
        {"home page card", [](ProgramUi& ui) { ui.click("card_area"); }},
        {"hotkey action", [](ProgramUi& ui) { ui.request_action("screenshot_area"); }},
        {"video area action", [](ProgramUi& ui) { ui.request_action("video_area"); }},
    };
    test::XDisplay x(xvfb_->display());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        test::TempDir root;
        auto ui = start(root.path());
        c.open(*ui);
        const auto overlay = x.wait_for_window(kOverlayTitle, kSettle);
        ASSERT_TRUE(overlay.has_value()) << ui->output();
        ASSERT_TRUE(x.wait_viewable(*overlay, true, kSettle)) << ui->output();
        terminate_cleanly(*ui);
        // Its X connection went with the process, and the window with it.
        EXPECT_TRUE(
            test::wait_until([&] { return !x.find_window(kOverlayTitle).has_value(); }, 10s, "the overlay gone"));
    }
}

TEST_F(ProgramExit, DuringAModelDownload) {
    test::ScriptedHttpServer models;
    // 64 KiB of a promised 50 MiB, then the server goes quiet for longer than the test runs.
    models.set("/resolve/main/ggml-tiny-q5_1.bin",
               {.declared_length = 50u << 20, .body = std::string(1u << 20, 'm'), .pause = 600s});
    test::TempDir root;
    auto ui = start(root.path(), {{"ZORVIK_MODEL_BASE_URL", models.base_url()}});
    ui->open_tab("settings");
    const auto config = toml::parse_file((root / "config/Zorvik/Zorvik_Tavolin/config/config.toml").string());
    const fs::path models_dir = config["models_dir"].value_or(std::string());
    ASSERT_FALSE(models_dir.empty());
    const fs::path part = models_dir / "ggml-tiny-q5_1.bin.part";

    ui->click("settings.download.ggml-tiny-q5_1.bin");
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::error_code ec;
            return fs::file_size(part, ec) > 0 && !ec;
        },
        kSettle, "the first bytes in the .part file"))
        << ui->output();
    const auto t0 = std::chrono::steady_clock::now();
    terminate_cleanly(*ui);
    // curl sees the stop at its next once-a-second look, not at the server's next byte.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
    EXPECT_TRUE(fs::exists(part));
    EXPECT_FALSE(fs::exists(models_dir / "ggml-tiny-q5_1.bin"));
}

TEST_F(ProgramExit, RightAfterStartWhileTheDenoiserLoads) {
    // The denoiser starts loading once the first frame is shown (ai_denoise_mic is on
    // by default); the signal comes as soon as the program reports itself started.
    test::TempDir root;
    auto ui = start(root.path());
    terminate_cleanly(*ui);
    // The loading thread was waited for, so its outcome is always in the log, before the end.
    const std::string out = ui->output();
    const auto ready = out.find("Denoiser model ready");
    ASSERT_NE(ready, std::string::npos) << out;
    EXPECT_LT(ready, out.find("Stopped")) << out;
}

}  // namespace
}  // namespace zt
