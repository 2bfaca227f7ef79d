// Uploads from the frame loop's side against the real zorvik-storage on
// loopback, with a private X server: the editor's upload ends with the link on
// the clipboard (read back with xclip) and the entry in config.toml; every
// starter's thread sends exactly one message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/config_store.h"
#include "app/editor_actions.h"
#include "app/frame_steps.h"
#include "app/health_check.h"
#include "app/upload_flow.h"
#include "app/worker_threads.h"
#include "editor/editor_action.h"
#include "platform/api/clipboard.h"
#include "platform/linux/gtk_thread.h"
#include "support/child_process.h"
#include "support/headless_desktop.h"
#include "support/http_probe.h"
#include "support/storage_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kTestApiKey;

// GDK ends the process when its display dies under a running loop: GTK's thread
// stops before the X server does.
const auto& desktop = test::install_headless_desktop(
    {.width = 640, .height = 480, .before_stop = [] { platform::gtk::shutdown_gtk_thread(); }});

// One storage server serves the whole suite. Each test gets its own HOME and XDG_CONFIG_HOME under
// a fresh temporary folder, so config.toml and the history start empty every time.
class UploadFlow : public ::testing::Test {
protected:
    // The server keeps its data under the suite's own temporary root. Its log is printed if it
    // fails to start.
    static void SetUpTestSuite() {
        server_root_ = std::make_unique<test::TempDir>();
        server_ = std::make_unique<test::StorageServer>(server_root_->path() / "data");
        ASSERT_TRUE(server_->start()) << server_->log();
    }
    // Only the server is stopped here. Its root folder lives on until static destruction.
    static void TearDownTestSuite() { server_.reset(); }

    // home_ is declared before the two ScopedEnv members because their initializers read its path.
    test::TempDir home_;
    test::ScopedEnv env_home_{"HOME", home_.path().string()};
    test::ScopedEnv env_config_{"XDG_CONFIG_HOME", (home_ / "cfg").string()};

    // Blanks and a trailing slash around the address, as users type it.
    static AppState state_for(std::string server_url, std::string api_key, bool auto_copy) {
        // Only the address is padded here. The key is passed as given, and one test pads it
        // itself, so trimming both is left to the code under test.
        AppConfig config;
        config.server_url = "  " + server_url + "/ ";
        config.api_key = std::move(api_key);
        config.auto_copy_link = auto_copy;
        return AppState(std::move(config), make_channel<WorkerMessage>(), std::make_shared<FrameEventQueue>());
    }

    // Runs frames until `done` holds, then waits for the workers to end and checks
    // that nothing more arrives: each request reports exactly once.
    static void run_frames_until(AppState& state, const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        // Each poll calls handle_worker_messages, as one frame of the loop would, and then asks
        // whether the outcome has been reached.
        ASSERT_TRUE(test::wait_until(
            [&] {
                handle_worker_messages(state);
                return done();
            },
            limit, "the upload's outcome"))
            << "status: " << state.status.text;
        // Once the outcome is seen, the helper waits for every program worker to finish. Any
        // message still queued would mean one request reported twice.
        EXPECT_TRUE(test::wait_until([] { return program_workers().running() == 0; }, limit, "the workers to end"));
        EXPECT_FALSE(state.worker_receiver.try_recv().has_value()) << "a worker sent a second message";
    }

    // Tests set an Info status before starting. The status leaves Info only when a worker's result
    // is handled.
    static bool finished(const AppState& s) { return s.status.kind != StatusKind::Info; }

    // Reads the clipboard back through xclip with a 15 s limit and returns whatever it printed.
    static std::string clipboard_text() {
        auto r = test::run_process({{"xclip", "-selection", "clipboard", "-o"}}, 15s);
        return r.out;
    }

    // Four fixed leading bytes, then bytes from a seeded generator until `size` is reached. The
    // same seed always gives the same file, placed under home_.
    fs::path write_webm(const std::string& name, std::size_t size, unsigned seed) const {
        std::string bytes = "\x1a\x45\xdf\xa3";
        std::mt19937 rng(seed);
        while (bytes.size() < size) bytes.push_back(static_cast<char>(rng()));
        auto p = home_ / name;
        test::write_file(p, bytes);
        return p;
    }

    static inline std::unique_ptr<test::TempDir> server_root_;
    static inline std::unique_ptr<test::StorageServer> server_;
};

// A 48 x 32 RGBA image, row by row, 4 bytes per pixel (6144 bytes in all). Red alternates between
// 230 and 20 in 4-pixel squares; for example, x = 4, y = 0 gives (1 + 0) % 2 = 1, so red is 230.
// Green follows x * 5, blue follows y * 7, and alpha is always 255.
CapturedImage checkerboard() {
    CapturedImage img{{48, 32, {}}, 0, 0};
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t v = ((x / 4 + y / 4) % 2) ? 230 : 20;
            img.rgba.insert(img.rgba.end(), {v, static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 7), 255});
        }
    }
    return img;
}

TEST_F(UploadFlow, EditorUploadPutsTheLinkOnTheClipboardAndInTheHistory) {
    // The key carries blanks on both sides, so the upload succeeds only if it is trimmed.
    AppState state = state_for(server_->base_url(), std::string(" ") + kTestApiKey + " ", true);
    state.editor = open_editor(checkerboard());
    state.page = Page::Editor;
    auto action = make_action(EditorButton::Upload, *state.editor);
    ASSERT_TRUE(action.has_value());
    // The PNG is copied before the action is moved into perform_action, so it can be compared with
    // what the server returns.
    const std::vector<uint8_t> png = std::get<UploadAction>(*action).png;

    perform_action(state, std::move(*action));
    EXPECT_EQ(state.status.text, "Загрузка скриншота на сервер...");
    EXPECT_FALSE(state.editor.has_value());  // closed as the upload starts
    // The wait uses the default 60 s limit.
    run_frames_until(state, [&] { return finished(state); });

    ASSERT_EQ(state.config.history.size(), 1u) << state.status.text;
    const HistoryEntry& e = state.config.history[0];
    ASSERT_TRUE(e.url.has_value());
    EXPECT_EQ(state.status.kind, StatusKind::Success);
    EXPECT_EQ(state.status.text, "Скриншот загружен (30 дн.) — ссылка скопирована: " + *e.url);
    EXPECT_EQ(clipboard_text(), *e.url);

    EXPECT_EQ(e.kind, MediaKind::Screenshot);
    EXPECT_FALSE(e.id.empty());
    EXPECT_NE(e.url->find(e.id), std::string::npos);
    EXPECT_FALSE(e.local_path.has_value());
    EXPECT_FALSE(e.transcript_path.has_value());
    ASSERT_TRUE(e.expires_at.has_value());
    // A screenshot entry expires exactly 30 days after it is created, and the creation time must
    // be within a minute of now.
    EXPECT_EQ(*e.expires_at - e.created_at, std::chrono::hours(24 * 30));
    EXPECT_LT(std::chrono::abs(e.created_at - utc_now()), std::chrono::minutes(1));

    const std::string saved = test::read_file(config_path());
    EXPECT_NE(saved.find("[[history]]"), std::string::npos);
    // The saved file must reload to the same history as the in-memory state.
    EXPECT_EQ(load_config().history, state.config.history);
    EXPECT_EQ(test::http_get(*e.url).body, std::string(png.begin(), png.end()));
}

// Copying off: the clipboard keeps what it had and the text does not claim a copy.
// The transcript is the one of the run the video came from, even when a later
// run changes the state's transcript while the upload travels.
TEST_F(UploadFlow, VideoWithCopyingOffLeavesTheClipboardAndKeepsItsTranscript) {
    // The clipboard is filled first, so the check later shows it was left alone.
    ASSERT_TRUE(platform::set_clipboard_text("что было в буфере"));
    AppState state = state_for(server_->base_url(), kTestApiKey, false);
    const fs::path video = write_webm("video_2026-03-01_12-15-02.webm", 700'000, 5);
    const fs::path transcript = home_ / "video_2026-03-01_12-15-02_transcript.txt";
    // transcript_path is set before the upload starts and replaced right after. The entry must
    // keep the first value, so it is captured when start_video_upload is called.
    state.transcript_path = transcript;
    set_status(state, StatusKind::Info, "Загрузка WebM на сервер (хранение 3 дня)...");
    start_video_upload(state, video);
    state.transcript_path = home_ / "transcript_2026-03-01_12-20-00.txt";
    run_frames_until(state, [&] { return finished(state); });

    ASSERT_EQ(state.config.history.size(), 1u) << state.status.text;
    const HistoryEntry& e = state.config.history[0];
    ASSERT_TRUE(e.url.has_value());
    EXPECT_EQ(state.status.kind, StatusKind::Success);
    EXPECT_EQ(state.status.text, "Видео загружено (3 дн.) — ссылка: " + *e.url);
    EXPECT_EQ(clipboard_text(), "что было в буфере");
    EXPECT_EQ(e.kind, MediaKind::Video);
    EXPECT_EQ(e.local_path, video);
    EXPECT_EQ(e.transcript_path, transcript);
    ASSERT_TRUE(e.expires_at.has_value());
    // A video entry expires exactly 3 days after it is created.
    EXPECT_EQ(*e.expires_at - e.created_at, std::chrono::hours(24 * 3));
    EXPECT_EQ(load_config().history, state.config.history);
    EXPECT_EQ(test::http_get(*e.url).body, test::read_file(video));
}

TEST_F(UploadFlow, TwoUploadsGiveTwoEntriesLastHandledFirst) {
    AppState state = state_for(server_->base_url(), kTestApiKey, true);
    auto png = std::get<UploadAction>(*make_action(EditorButton::Upload, open_editor(checkerboard()))).png;
    set_status(state, StatusKind::Info, "Загрузка скриншота на сервер...");
    start_screenshot_upload(state, png);
    start_screenshot_upload(state, png);
    // The wait is for two entries, because the first result already moves the status off Info.
    run_frames_until(state, [&] { return state.config.history.size() == 2; });
    // Each upload gets its own id, and history[0] is the last one handled, so new entries go to
    // the front.
    EXPECT_NE(state.config.history[0].id, state.config.history[1].id);
    // The last result handled is the newest entry and the one on the clipboard.
    EXPECT_EQ(state.status.text, "Скриншот загружен (30 дн.) — ссылка скопирована: " + *state.config.history[0].url);
    EXPECT_EQ(clipboard_text(), *state.config.history[0].url);
}

TEST_F(UploadFlow, FailuresShowOneErrorAndAddNothing) {
    // A free port with nothing listening, so the connection is refused.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::pick_free_port());
    struct Case {
        const char* name;
        std::string server_url;
        std::string api_key;
        std::function<void(AppState&)> start;
        std::string text_start;  // the whole text when `exact`
        bool exact;
    };
    auto png = std::get<UploadAction>(*make_action(EditorButton::Upload, open_editor(checkerboard()))).png;
    const fs::path not_webm = home_ / "video_not.webm";
    // Content the server is expected to reject with 415.
    test::write_file(not_webm, "\x89PNG\r\n\x1a\n and then some");
    // For refused uploads only the prefix is fixed, and the server must add text after it. The
    // blank key must behave exactly like a wrong one.
    const std::vector<Case> cases = {
        {"unreachable", closed, kTestApiKey, [&](AppState& s) { start_screenshot_upload(s, png); },
         "Ошибка загрузки скриншота: POST " + closed + "/api/upload/screenshot", true},
        // Refused by the server: its own text follows the prefix, so the prefix shows twice.
        {"wrong key", server_->base_url(), "wrong-key", [&](AppState& s) { start_screenshot_upload(s, png); },
         "Ошибка загрузки скриншота: Ошибка загрузки скриншота (401 Unauthorized): ", false},
        {"blank key", server_->base_url(), "   ", [&](AppState& s) { start_screenshot_upload(s, png); },
         "Ошибка загрузки скриншота: Ошибка загрузки скриншота (401 Unauthorized): ", false},
        {"video missing", server_->base_url(), kTestApiKey,
         [&](AppState& s) { start_video_upload(s, home_ / "gone.webm"); },
         "Ошибка загрузки видео: read video " + (home_ / "gone.webm").string(), true},
        {"video not WebM", server_->base_url(), kTestApiKey, [&](AppState& s) { start_video_upload(s, not_webm); },
         "Ошибка загрузки видео: Ошибка загрузки видео (415 Unsupported Media Type): ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses a fresh state, but all share this test's HOME.
        AppState state = state_for(c.server_url, c.api_key, true);
        set_status(state, StatusKind::Info, "...");
        c.start(state);
        run_frames_until(state, [&] { return finished(state); });
        EXPECT_EQ(state.status.kind, StatusKind::Error);
        if (c.exact) {
            EXPECT_EQ(state.status.text, c.text_start);
        } else {
            EXPECT_TRUE(state.status.text.starts_with(c.text_start)) << state.status.text;
            EXPECT_GT(state.status.text.size(), c.text_start.size()) << "the server's text is missing";
        }
        EXPECT_TRUE(state.config.history.empty());
        // No config.toml may appear, so a failed upload writes nothing to disk.
        EXPECT_FALSE(fs::exists(config_path()));
    }
}

TEST_F(UploadFlow, HealthCheckStatesAndTexts) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::pick_free_port());
    struct Case {
        const char* name;
        std::string server_url;
        StatusKind kind;
        std::string text_start;
        // The expected alternative index is 2 for a connection and 3 for a failure.
        std::size_t state;  // index into ServerState
    };
    const std::vector<Case> cases = {
        {"connected", server_->base_url(), StatusKind::Success, "Подключено (v", 2},
        {"closed port", closed, StatusKind::Error,
         "Не удалось подключиться к " + closed + " (сервер не запущен или порт закрыт)", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = state_for(c.server_url, kTestApiKey, true);
        set_status(state, StatusKind::Info, "...");
        start_health_check(state);
        // Right after starting, the server state is already ServerChecking, before any frame is
        // run.
        EXPECT_TRUE(std::holds_alternative<ServerChecking>(state.server));
        run_frames_until(state, [&] { return finished(state); });
        EXPECT_EQ(state.server.index(), c.state);
        EXPECT_EQ(state.status.kind, c.kind);
        EXPECT_TRUE(state.status.text.starts_with(c.text_start)) << state.status.text;
        // Takes the text from whichever alternative has a `text` member, or an empty string
        // otherwise. The server display and the status line must agree.
        const std::string shown = std::visit(
            [](const auto& s) -> std::string {
                if constexpr (requires { s.text; }) return s.text;
                return {};
            },
            state.server);
        EXPECT_EQ(shown, state.status.text);
    }
}

// The file goes out from disk as it is read: a 1 GiB recording must not take
// its size in the program's memory.
TEST_F(UploadFlow, GigabyteVideoKeepsMemoryFlat) {
    // 1 << 30 = 1073741824 bytes, that is, 1 GiB.
    constexpr std::uint64_t kSize = 1ull << 30;
    const fs::path video = home_ / "video_2026-03-01_13-00-00.webm";
    std::ofstream(video, std::ios::binary).write("\x1a\x45\xdf\xa3", 4);
    // Only the four leading bytes are written. resize_file extends the file to the full size
    // without writing data.
    fs::resize_file(video, kSize);  // sparse: the source takes no disk

    AppState state = state_for(server_->base_url(), kTestApiKey, true);
    set_status(state, StatusKind::Info, "Загрузка WebM на сервер (хранение 3 дня)...");
    const std::uint64_t before = test::resident_kib(getpid());
    std::uint64_t peak = before;
    start_video_upload(state, video);
    run_frames_until(
        state,
        [&] {
            // Resident memory is sampled on every poll, so the peak covers the whole transfer.
            peak = std::max(peak, test::resident_kib(getpid()));
            return finished(state);
        },
        240s);
    ASSERT_EQ(state.status.kind, StatusKind::Success) << state.status.text;
    ASSERT_EQ(state.config.history.size(), 1u);
    EXPECT_EQ(state.config.history[0].local_path, video);
    // The file is fetched again with the third argument set, and only its content-length header is
    // checked against the full size.
    const auto head = test::http_get(*state.config.history[0].url, {}, true);
    EXPECT_EQ(head.header("content-length"), std::to_string(kSize));
    std::printf("client memory: %llu KiB before, %llu KiB peak during a 1 GiB upload\n",
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(peak));
    // Growth must stay under 32 * 1024 KiB, that is, 32 MiB, far below the 1 GiB sent.
    EXPECT_LT(peak - before, 32u * 1024) << "client grew from " << before << " KiB to " << peak << " KiB";
}

// Leaving main while uploads run: the process ends cleanly once they are done,
// and what they sent arrives whole.
TEST_F(UploadFlow, ProgramEndWaitsForRunningUploads) {
    // Takes a 24-character slice starting at the "stored_videos" key in the health reply. A change
    // in the count changes the slice.
    auto stored_videos = [] {
        auto health = test::http_get(server_->base_url() + "/health");
        return health.body.substr(health.body.find("\"stored_videos\""), 24);
    };
    const std::string before = stored_videos();
    // 64u << 20 = 67108864 bytes, large enough that the upload is still running when main returns.
    const fs::path video = write_webm("video_2026-03-01_14-00-00.webm", 64u << 20, 9);
    auto run = test::run_process(
        {{UPLOAD_AT_EXIT_BIN, server_->base_url(), kTestApiKey, video.string()}, {}, std::nullopt}, 120s);
    ASSERT_TRUE(run.status.has_value()) << "did not end";
    EXPECT_EQ(*run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("leaving main"), std::string::npos);
    // "Upload refused" comes from the screenshot worker started with the wrong key. It shows that
    // worker still logged after main returned.
    EXPECT_NE(run.out.find("Upload refused"), std::string::npos) << run.out;
    // The stored-video count changed, so the video sent before main returned reached the server.
    EXPECT_NE(stored_videos(), before);
}

}  // namespace
}  // namespace zt
