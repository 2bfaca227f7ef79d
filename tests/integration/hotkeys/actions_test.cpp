// `zorvik-tavolin --action NAME` against the real program under a private X server: the
// action reaches the running instance through the single-instance channel, and a
// program is started first when none runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "desktop.h"
#include "support/child_process.h"
#include "support/program_home.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Zorvik Tavolin";
constexpr auto kStartTimeout = 30s;  // software OpenGL on a shared machine starts slowly

class Actions : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop_ = std::make_unique<test::Desktop>(); }
    static void TearDownTestSuite() { desktop_.reset(); }

    void SetUp() override { env_ = root_.env(); }
    void TearDown() override {
        if (HasFailure() && app_) std::cerr << "program output:\n" << app_->stdout_text() << app_->stderr_text();
        app_.reset();
        // A program the command started runs in a session of its own: end it here.
        for (const auto& w : desktop_->windows()) {
            if (w.name == kTitle && w.pid > 0) ::kill(static_cast<pid_t>(w.pid), SIGKILL);
        }
    }

    void start_program() {
        app_ = std::make_unique<test::ChildProcess>(test::ChildOptions{{ZT_PROGRAM}, env_, root_.path()});
        ASSERT_TRUE(app_->wait_for_stdout("Started", kStartTimeout)) << "stdout:\n"
                                                                     << app_->stdout_text() << "\nstderr:\n"
                                                                     << app_->stderr_text();
    }

    struct Timed {
        test::RunResult run;
        std::chrono::milliseconds took{};
    };
    Timed command(std::vector<std::string> args, std::chrono::milliseconds timeout = 10s) {
        args.insert(args.begin(), ZT_PROGRAM);
        const auto t0 = std::chrono::steady_clock::now();
        auto run = test::run_process({args, env_, root_.path()}, timeout);
        return {std::move(run),
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)};
    }

    std::optional<test::WindowInfo> main_window() {
        for (const auto& w : desktop_->windows()) {
            if (w.name == kTitle && w.width >= 840) return w;
        }
        return std::nullopt;
    }
    bool main_window_viewable() {
        auto w = main_window();
        return w && w->viewable;
    }

    static inline std::unique_ptr<test::Desktop> desktop_;
    test::ProgramHome root_;
    std::map<std::string, std::optional<std::string>> env_;
    std::unique_ptr<test::ChildProcess> app_;
};

TEST_F(Actions, ScreenshotFullOpensTheEditorAndQuitEndsTheProgram) {
    start_program();
    // A magenta screen: once the editor shows the grab, the window fills with magenta.
    desktop_->fill_root(0xff00ff);
    ASSERT_TRUE(test::wait_until([&] { return main_window_viewable(); }, kStartTimeout));
    const auto w = *main_window();
    auto magenta = [&] {
        const auto px = desktop_->grab(w.x, w.y, w.width, w.height);
        std::size_t n = 0;
        for (std::size_t i = 0; i + 3 < px.size(); i += 4) n += px[i] > 240 && px[i + 1] < 16 && px[i + 2] > 240;
        return n;
    };

    // A command that only starts and exits, timed beside the actions: on a busy machine
    // starting the process is most of their time. An action must not wait on anything.
    const auto bare = command({"--version"});
    ASSERT_EQ(bare.run.status, std::optional<int>(0)) << bare.run.err;
    const auto shot = command({"--action", "screenshot_full"});
    EXPECT_EQ(shot.run.status, std::optional<int>(0)) << shot.run.err;
    EXPECT_LT(shot.took, bare.took + 1s) << "a bare start took " << bare.took;
    EXPECT_TRUE(app_->wait_for_stdout("Screenshot captured width=1280 height=800", 5s));
    EXPECT_TRUE(test::wait_until([&] { return magenta() > std::size_t(w.width) * w.height / 4; }, 5s))
        << "magenta pixels in the window: " << magenta();
    desktop_->fill_root(0x000000);

    const auto quit = command({"--action", "quit"});
    EXPECT_EQ(quit.run.status, std::optional<int>(0)) << quit.run.err;
    EXPECT_LT(quit.took, bare.took + 1s) << "a bare start took " << bare.took;
    EXPECT_EQ(app_->wait_for(10s), std::optional<int>(0));
}

TEST_F(Actions, EachActionReachesTheDispatcherAsItsHotkeyWould) {
    start_program();
    desktop_->send_delete_window(main_window()->id);  // hidden in the tray
    ASSERT_TRUE(test::wait_until([&] { return !main_window_viewable(); }, 5s));
    // The dispatcher logs what it carries out: the same path as the hotkeys and the tray.
    for (const char* name : {"show", "video_full", "transcribe", "screenshot_area"}) {
        const auto r = command({"--action", name});
        EXPECT_EQ(r.run.status, std::optional<int>(0)) << name << ": " << r.run.err;
        EXPECT_TRUE(app_->wait_for_stdout(std::string("Dispatching action=") + name, 5s)) << name;
        if (name == std::string("show")) {
            EXPECT_TRUE(test::wait_until([&] { return main_window_viewable(); }, 5s)) << "show brings the window back";
        }
    }
    desktop_->xdotool({"key", "Escape"});  // leave the area overlay
    EXPECT_TRUE(app_->running());
}

TEST_F(Actions, WithNoProgramRunningTheActionStartsItFirst) {
    // Nothing runs: quit has nothing to do and starts nothing.
    const auto idle_quit = command({"--action", "quit"});
    EXPECT_EQ(idle_quit.run.status, std::optional<int>(0)) << idle_quit.run.err;
    EXPECT_FALSE(main_window().has_value());

    // Its output goes to a file here; through a pipe the command would wait for the program's end.
    const auto show = command({"--action", "show"}, kStartTimeout + 5s);
    EXPECT_EQ(show.run.status, std::optional<int>(0)) << show.run.err;
    ASSERT_TRUE(test::wait_until([&] { return main_window_viewable(); }, kStartTimeout));

    // A second start without arguments defers to it.
    const auto again = command({});
    EXPECT_EQ(again.run.status, std::optional<int>(0));

    const auto quit = command({"--action", "quit"});
    EXPECT_EQ(quit.run.status, std::optional<int>(0)) << quit.run.err;
    EXPECT_TRUE(test::wait_until([&] { return !main_window().has_value(); }, 10s)) << "the started program must end";
}

TEST_F(Actions, QuitSentWhileTheProgramStartsIsCarriedOutOnceItIsReady) {
    app_ = std::make_unique<test::ChildProcess>(test::ChildOptions{{ZT_PROGRAM}, env_, root_.path()});
    // It takes the instance lock in its first moments, long before its window and tray.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(root_ / "run" / "zorvik-tavolin.lock"); }, kStartTimeout));
    const auto quit = command({"--action", "quit"}, kStartTimeout + 5s);
    EXPECT_EQ(quit.run.status, std::optional<int>(0)) << quit.run.err;
    EXPECT_EQ(app_->wait_for(10s), std::optional<int>(0)) << "the early quit was lost";
}

TEST_F(Actions, UnknownActionListsTheActionsAndHelpAndVersionAnswer) {
    const auto unknown = command({"--action", "dance"});
    EXPECT_EQ(unknown.run.status, std::optional<int>(2));
    for (const char* name :
         {"screenshot_area", "screenshot_full", "video_area", "video_full", "transcribe", "show", "quit"}) {
        EXPECT_NE(unknown.run.err.find(name), std::string::npos) << unknown.run.err;
    }
    EXPECT_FALSE(main_window().has_value()) << "a wrong command starts nothing";

    const auto help = command({"--help"});
    EXPECT_EQ(help.run.status, std::optional<int>(0));
    EXPECT_NE(help.run.out.find("--action"), std::string::npos) << help.run.out;

    const auto version = command({"--version"});
    EXPECT_EQ(version.run.status, std::optional<int>(0));
    EXPECT_EQ(version.run.out, "zorvik-tavolin " ZT_VERSION "\n");
}

}  // namespace
}  // namespace zt
