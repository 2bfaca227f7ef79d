// The real program records: Ctrl+Shift+V starts a full-screen recording, the corner
// overlay's stop button ends it; the file, the transcript, the history entry and the
// tray picture are checked from outside. Xvfb with trayer, a private PulseAudio,
// espeak-ng speaking into the microphone, the tiny whisper model.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <toml++/toml.h>

#include <filesystem>
#include <fstream>

#include "desktop.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/program_home.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Zorvik Tavolin";
// overlay() matches this class only while the window is viewable.
constexpr const char* kOverlayClass = "PelorinCornerHudWnd";
// Fixed at build time by the ZT_TINY_MODEL macro.
const fs::path kTinyModel = ZT_TINY_MODEL;

class RecordingProgram : public ::testing::Test {
protected:
    // One desktop and one sound server for the whole suite; teardown releases the sound server
    // before the desktop.
    static void SetUpTestSuite() {
        desktop_ = std::make_unique<test::Desktop>();
        pulse_ = std::make_unique<test::PulseServer>();
    }
    static void TearDownTestSuite() {
        pulse_.reset();
        desktop_.reset();
    }

    // Each test writes its own config before starting the program: a fresh Videos folder, the tiny
    // model preselected, 10 frames a second, Russian recognition on the processor.
    void SetUp() override {
        fs::create_directory(root_ / "Videos");
        const fs::path config = root_ / "config" / "Zorvik" / "Zorvik_Tavolin" / "config" / "config.toml";
        fs::create_directories(config.parent_path());
        toml::table t{{"save_videos_dir", (root_ / "Videos").string()},
                      {"models_dir", kTinyModel.parent_path().string()},
                      {"selected_model", kTinyModel.filename().string()},
                      {"record_fps", 10},
                      {"whisper_language", "Russian"},
                      {"compute_preference", "Cpu"}};
        std::ofstream(config) << t;
        // PULSE_SERVER points the child at the private sound server, where the test feeds the
        // microphone.
        test::ChildOptions options{{ZT_PROGRAM}, root_.env(), root_.path()};
        options.env["PULSE_SERVER"] = pulse_->server();
        app_ = std::make_unique<test::ChildProcess>(options);
        // Tests begin only after the program's Started line and the appearance of its tray icon.
        ASSERT_TRUE(app_->wait_for_stdout("Started", 60s)) << app_->stdout_text() << app_->stderr_text();
        ASSERT_TRUE(test::wait_until([&] { return tray_icon().has_value(); }, 30s));
        config_ = config;
    }
    void TearDown() override {
        // The program's output is printed only for a failed test, and before the child is
        // destroyed.
        if (HasFailure()) std::cerr << "program output:\n" << app_->stdout_text() << app_->stderr_text();
        app_.reset();
    }

    std::optional<test::WindowInfo> tray_icon() {
        // The first tray icon with the title, if any.
        for (const auto& w : desktop_->tray_icons(kTitle)) return w;
        return std::nullopt;
    }
    std::optional<test::WindowInfo> overlay() {
        for (const auto& w : desktop_->windows())
            if (w.viewable && w.klass == kOverlayClass) return w;
        return std::nullopt;
    }
    // Pixels of the recording dot's red (255, 68, 68) in the tray icon.
    int red_dot_pixels() {
        const auto icon = tray_icon();
        // -1 for a missing icon, so a missing icon fails a check against 0.
        if (!icon) return -1;
        const auto px = desktop_->grab(icon->x, icon->y, icon->width, icon->height);
        int n = 0;
        // Each pixel takes four bytes, and the first three are treated as red, green and blue. A
        // pixel counts when red is above 220 and green and blue both lie strictly between 40 and
        // 100.
        for (std::size_t i = 0; i + 3 < px.size(); i += 4)
            if (px[i] > 220 && px[i + 1] > 40 && px[i + 1] < 100 && px[i + 2] > 40 && px[i + 2] < 100) ++n;
        return n;
    }

    static inline std::unique_ptr<test::Desktop> desktop_;
    static inline std::unique_ptr<test::PulseServer> pulse_;
    test::ProgramHome root_;
    fs::path config_;
    std::unique_ptr<test::ChildProcess> app_;
};

TEST_F(RecordingProgram, HotkeyStartsTheOverlayStopsAndTheFilesAreThere) {
    const fs::path wav = root_ / "me.wav";
    ASSERT_TRUE(test::speak(wav, "Добрый день, начинаем запись экрана.", "ru"));
    EXPECT_EQ(red_dot_pixels(), 0);

    // xdotool sends Ctrl+Shift+V as a real key event; its exit status must be 0.
    ASSERT_EQ(desktop_->xdotool({"key", "ctrl+shift+v"}), 0);
    ASSERT_TRUE(test::wait_until([&] { return overlay().has_value(); }, 20s));
    const auto hud = *overlay();
    // The desktop is 1280 × 800: 20 px from the right edge, 64 px from the bottom.
    EXPECT_EQ(hud.x, 1280 - 20 - 460);
    EXPECT_EQ(hud.y, 800 - 64 - 104);
    EXPECT_EQ(hud.width, 460u);
    EXPECT_EQ(hud.height, 104u);
    // More than four matching pixels are needed, not a single one.
    EXPECT_TRUE(test::wait_until([&] { return red_dot_pixels() > 4; }, 10s)) << "tray not in its recording state";
    ASSERT_TRUE(app_->wait_for_stdout("Recording started", 10s));

    // The spoken phrase goes into the microphone source and must finish playing within 30 s,
    // before the stop.
    auto player = pulse_->play(wav, "micfeed");
    ASSERT_TRUE(player->wait_for(30s));
    // The worker finishes the segment 750 ms after the speech ends; the overlay's
    // running line then shows it, but from outside the program we wait for the
    // transcript at stop instead.
    // The button's bottom-right corner, edges included.
    ASSERT_EQ(desktop_->xdotool({"mousemove", std::to_string(hud.x + 448), std::to_string(hud.y + 34), "click", "1"}),
              0);
    // The stop is confirmed by the program's own line. Then the overlay must vanish and the tray
    // must show no red pixels again.
    ASSERT_TRUE(app_->wait_for_stdout("Recording finished", 30s));
    EXPECT_TRUE(test::wait_until([&] { return !overlay().has_value(); }, 10s));
    EXPECT_TRUE(test::wait_until([&] { return red_dot_pixels() == 0; }, 10s)) << "tray still shows recording";

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root_ / "Videos")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // Exactly the video and its transcript. Sorting puts the .webm first: both names share the
    // stem, and '.' sorts before '_', so "video_X.webm" precedes "video_X_transcript.txt".
    ASSERT_EQ(files.size(), 2u);
    const fs::path webm = files[0], transcript = files[1];
    EXPECT_EQ(webm.extension(), ".webm");
    EXPECT_EQ(transcript.filename().string(), webm.stem().string() + "_transcript.txt");
    // At least one transcript line must carry the '] Я: ' speaker prefix.
    EXPECT_NE(test::read_file(transcript).find("] Я: "), std::string::npos) << test::read_file(transcript);
    // ffprobe prints each stream's codec on its own line, in stream order.
    const auto probe = test::run_process(
        {{"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", webm.string()}}, 30s);
    EXPECT_EQ(probe.out, "av1\nopus\n");

    // The program rewrote config.toml. Its history array must hold one entry, which names both
    // files by the same paths the test found.
    auto saved = toml::parse_file(config_.string());
    const auto* history = saved["history"].as_array();
    ASSERT_TRUE(history && history->size() == 1);
    const auto& entry = *history->get(0)->as_table();
    EXPECT_EQ(entry["kind"].value_or(std::string()), "video");
    EXPECT_EQ(entry["local_path"].value_or(std::string()), webm.string());
    EXPECT_EQ(entry["transcript_path"].value_or(std::string()), transcript.string());
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

// A recording started by hotkey and cut short by the program's end must still leave a file that
// decodes.
TEST_F(RecordingProgram, EndingTheProgramWhileRecordingClosesAValidFile) {
    ASSERT_EQ(desktop_->xdotool({"key", "ctrl+shift+v"}), 0);
    ASSERT_TRUE(app_->wait_for_stdout("Recording started", 20s));
    ASSERT_TRUE(test::wait_until([&] { return overlay().has_value(); }, 20s));
    // SIGTERM ends the program the way the tray's "Выход" does: the session stops first.
    EXPECT_EQ(app_->terminate(30s), 0);
    // Together with a zero exit status, this line shows the session was stopped before the program
    // ended.
    EXPECT_NE(app_->stdout_text().find("Recording finished"), std::string::npos);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root_ / "Videos")) files.push_back(e.path());
    // Only some file is required. Sorting puts the .webm first even when a transcript lies beside
    // it.
    ASSERT_FALSE(files.empty());
    std::sort(files.begin(), files.end());
    const fs::path webm = files[0];
    const auto probe = test::run_process(
        {{"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", webm.string()}}, 30s);
    EXPECT_EQ(probe.out, "av1\nopus\n");
    // A full decode to the null muxer, with passthrough frame timing and a millisecond video time
    // base. A non-zero status or any message on stderr fails the test.
    const auto decode = test::run_process({{"ffmpeg", "-v", "error", "-i", webm.string(), "-fps_mode", "passthrough",
                                            "-enc_time_base:v", "1:1000", "-f", "null", "-"}},
                                          60s);
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");
}

}  // namespace
}  // namespace zt
