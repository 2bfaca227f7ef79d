// The real program under a private X server, with its own home and runtime folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <toml++/toml.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x_windows.h"
#include "support/xvfb.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Zorvik Tavolin";
// Generous: the machine is shared with builds, and software OpenGL starts slowly.
constexpr auto kWindowTimeout = 30s;

// One login session: its own home, config, data and runtime folders.
class UserSession {
public:
    explicit UserSession(const std::string& display) {
        // fs::create_directory throws if a folder cannot be made, so a session either has all four
        // folders or its constructor fails.
        for (const char* d : {"home", "config", "data", "run"}) fs::create_directory(root_ / d);
        ::chmod((root_ / "run").c_str(), 0700);
        // Every path-like variable points under this session's own temporary root, so two
        // UserSession objects share only the X display and never a home, config, data or runtime
        // folder.
        env_ = {
            {"DISPLAY", display},
            {"HOME", (root_ / "home").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"XDG_VIDEOS_DIR", std::nullopt},
            {"ZORVIK_LOG", std::nullopt},
            {"NO_COLOR", "1"},
        };
    }
    // Each call builds fresh options from the same environment, so a second process started from
    // one session sees the first one's folders, which the second-start test relies on.
    test::ChildOptions program() const { return {{ZT_PROGRAM}, env_, root_.path()}; }
    // This path lies under XDG_CONFIG_HOME; the tests wait for it to appear and then parse it,
    // check its mode and compare its bytes.
    fs::path config_file() const { return root_ / "config" / "Zorvik" / "Zorvik_Tavolin" / "config" / "config.toml"; }

private:
    // The folders live as long as the session object, so a UserSession must outlive every process
    // started from it.
    test::TempDir root_;
    std::map<std::string, std::optional<std::string>> env_;
};

class Shell : public ::testing::Test {
protected:
    // One X server serves every test in the suite, since starting it is slow; each test isolates
    // itself through its own UserSession.
    static void SetUpTestSuite() { xvfb_ = std::make_unique<test::Xvfb>(); }
    static void TearDownTestSuite() { xvfb_.reset(); }

    // A fresh display connection per test, torn down with the fixture, so no window state carries
    // between tests.
    void SetUp() override { x_ = std::make_unique<test::XDisplay>(xvfb_->display()); }

    // Starts the program and waits until its window is on screen.
    test::XWindowId start_and_wait(test::ChildProcess& p) {
        // Passing the child's pid keeps a window with the same title from another running instance
        // from matching.
        auto w = x_->wait_for_window(kTitle, kWindowTimeout, p.pid());
        if (!w) {
            // The failure is non-fatal and prints the child's output; returning 0 lets each caller
            // stop with ASSERT_NE or record EXPECT_NE.
            ADD_FAILURE() << "no window; stdout:\n" << p.stdout_text() << "\nstderr:\n" << p.stderr_text();
            return 0;
        }
        // A found window may not be mapped yet, so visibility is awaited separately.
        EXPECT_TRUE(x_->wait_viewable(*w, true, 10s));
        return *w;
    }

    static inline std::unique_ptr<test::Xvfb> xvfb_;
    std::unique_ptr<test::XDisplay> x_;
};

TEST_F(Shell, FirstStartOpensTheWindowAndWritesEveryConfigKey) {
    UserSession session(xvfb_->display());
    test::ChildProcess app(session.program());
    const auto w = start_and_wait(app);
    ASSERT_NE(w, 0u);

    const auto g = x_->geometry(w);
    EXPECT_EQ(g.width, 1060u);
    EXPECT_EQ(g.height, 720u);
    EXPECT_EQ(x_->min_size(w), (std::pair{840, 580}));
    const auto icon = x_->long_property(w, "_NET_WM_ICON");
    // Under the EWMH layout the property holds width, height, then width×height ARGB pixels, so a
    // 64×64 icon gives 2 + 4096 = 4098 values.
    ASSERT_EQ(icon.size(), 2u + 64 * 64);
    EXPECT_EQ(icon[0], 64u);
    EXPECT_EQ(icon[1], 64u);
    // icon[2] is pixel (0,0), and shifting right by 24 keeps its alpha byte.
    EXPECT_EQ(icon[2] >> 24, 0u) << "corner of the logo is transparent";
    // Row 32, column 32 sits at 2 + 32×64 + 32 = 2082, the middle of the image.
    EXPECT_EQ(icon[2 + 32 * 64 + 32] >> 24, 255u) << "centre of the logo is opaque";

    // Loading writes the defaults back, right after the window opens.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(session.config_file()); }, 10s, "the config file"));
    const auto cfg = toml::parse_file(session.config_file().string());
    for (const char* key : {"server_url", "api_key", "save_videos_dir", "models_dir", "auto_copy_link", "record_fps",
                            "capture_microphone", "ai_denoise_mic", "ai_denoise_strength", "capture_system_audio",
                            "enable_live_transcription", "multi_speaker_diarization", "compute_preference",
                            "selected_model", "whisper_language"}) {
        EXPECT_TRUE(cfg.contains(key)) << key;
    }
    for (const char* key : {"screenshot_area", "screenshot_full", "video_area", "video_full", "transcribe"}) {
        // The hotkeys table must exist with a string for each action.
        EXPECT_TRUE(cfg["hotkeys"][key].is_string()) << "hotkeys." << key;
    }
    struct stat st {};
    ASSERT_EQ(::stat(session.config_file().c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, leaving only read and write for the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(app.running());
}

TEST_F(Shell, CloseHidesTheWindowAndASecondStartBringsItBack) {
    UserSession session(xvfb_->display());
    test::ChildProcess first(session.program());
    const auto w = start_and_wait(first);
    ASSERT_NE(w, 0u);

    // This is the same request a window manager's close button sends.
    x_->send_delete_window(w);
    ASSERT_TRUE(x_->wait_viewable(w, false, 5s)) << "[X] must hide the window";
    // Nothing may happen here: the program must still run a while after the hide.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(first.running()) << "[X] must not end the program";
    EXPECT_FALSE(x_->viewable(w));

    // The snapshot lets the test prove the second start leaves the config untouched.
    const auto config_before = test::read_file(session.config_file());
    // With a 5 s limit, status is empty if the process is still running, so a second start that
    // stays up fails the next assertion.
    const auto second = test::run_process(session.program(), 5s);
    ASSERT_TRUE(second.status.has_value()) << "the second start must end by itself";
    EXPECT_EQ(*second.status, 0);
    EXPECT_EQ(second.out, "") << "the second start logs nothing";
    EXPECT_EQ(second.err, "");
    // The same window id w must come back, not a new window.
    EXPECT_TRUE(x_->wait_viewable(w, true, 3s)) << "the first window must be shown again";
    EXPECT_TRUE(first.running());
    EXPECT_EQ(test::read_file(session.config_file()), config_before);
}

TEST_F(Shell, TrayButtonHidesTheWindow) {
    UserSession session(xvfb_->display());
    test::ChildProcess app(session.program());
    const auto w = start_and_wait(app);
    ASSERT_NE(w, 0u);
    // "В трей" sits at the right end of the header row, 16 points from the edge.
    const auto g = x_->geometry(w);
    test::ChildOptions xdotool;
    // With the expected width of 1060 the click lands at x = 1060 − 16 − 20 = 1024, y = 25, inside
    // the header row.
    xdotool.argv = {"xdotool", "mousemove", "--window", std::to_string(w), std::to_string(g.width - 16 - 20),
                    "25",      "click",     "1"};
    // xdotool gets only DISPLAY, so it acts on the private server.
    xdotool.env = {{"DISPLAY", xvfb_->display()}};
    const auto click = test::run_process(xdotool, 10s);
    ASSERT_EQ(click.status, 0) << click.err;
    EXPECT_TRUE(x_->wait_viewable(w, false, 5s));
    EXPECT_TRUE(app.running());
}

TEST_F(Shell, SeparateSessionsRunSeparateInstances) {
    UserSession one(xvfb_->display()), two(xvfb_->display());
    test::ChildProcess a(one.program());
    test::ChildProcess b(two.program());
    EXPECT_NE(start_and_wait(a), 0u);
    EXPECT_NE(start_and_wait(b), 0u);
    EXPECT_TRUE(a.running());
    EXPECT_TRUE(b.running());
}

TEST_F(Shell, TerminationSignalEndsTheProgramCleanly) {
    UserSession session(xvfb_->display());
    test::ChildProcess app(session.program());
    ASSERT_NE(start_and_wait(app), 0u);
    // SIGTERM must lead to exit status 0 and the "Stopped" line, not a kill.
    app.send_signal(SIGTERM);
    const auto status = app.wait_for(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(app.stdout_text().find("Stopped"), std::string::npos) << app.stdout_text();

    // The lock went with it: the next start runs as the first instance again.
    test::ChildProcess again(session.program());
    // Reusing the same session means the same runtime folder, so a window here shows that whatever
    // blocked a second instance was released on exit.
    EXPECT_NE(start_and_wait(again), 0u);
}

}  // namespace
}  // namespace zt
