// What the frame loop makes of an upload's or a health check's one message:
// the history entry (also as saved in config.toml), the status line, and the
// link copied only where it really was. No display here, so an attempted copy
// fails for real, as it does when no clipboard is reachable.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/frame_steps.h"
#include "app/health_check.h"
#include "app/upload_flow.h"
#include "support/temp_dir.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The creation time has fractional seconds, and the comparison with the config read back from disk
// covers them.
const UtcTime kCreated = *parse_rfc3339("2026-03-01T09:15:02.250Z");

// Builds a server answer. The path prefix follows the kind, "v/" for "video" and "s/" for anything
// else, and the expiry is the creation time plus keep; the status shows that span in days, so 24h
// × 30 gives "(30 дн.)".
UploadResponse response(std::string id, std::string kind, std::chrono::hours keep) {
    UploadResponse r;
    r.id = id;
    r.kind = std::move(kind);
    r.path = (r.kind == "video" ? "v/" : "s/") + id;
    r.url = "http://files.lan:8080/" + r.path;
    r.size_bytes = 4096;
    r.created_at = kCreated;
    r.expires_at = kCreated + keep;
    return r;
}
const UploadResponse kShot = response("3q2-7w_XYZ0123456789abcd", "screenshot", 24h * 30);
const UploadResponse kVideo = response("Vv9-aa_QWE0123456789wxyz", "video", 24h * 3);
const fs::path kVideoPath = "/home/u/Videos/Zorvik_Tavolin/video_2026-03-01_12-15-02.webm";
// The transcript that belongs to kVideoPath.
const fs::path kItsTranscript = "/home/u/Videos/Zorvik_Tavolin/video_2026-03-01_12-15-02_transcript.txt";
// What a run started while the upload travelled left in the state.
const fs::path kLaterTranscript = "/home/u/Videos/Zorvik_Tavolin/transcript_2026-03-01_12-20-00.txt";

// The history entry the handler is expected to build from a response; the local path and
// transcript stay empty unless given.
HistoryEntry entry(const UploadResponse& r, MediaKind kind, std::optional<fs::path> local = {},
                   std::optional<fs::path> transcript = {}) {
    return HistoryEntry{r.id, kind, r.url, std::move(local), std::move(transcript), r.created_at, r.expires_at};
}

class UploadHandling : public ::testing::Test {
protected:
    // Declared first because members are initialised in declaration order and the env members
    // below use its path.
    test::TempDir home;
    // Makes config.toml land under the temporary home rather than the user's own.
    test::ScopedEnv env_home{"HOME", home.path().string()};
    test::ScopedEnv env_config{"XDG_CONFIG_HOME", (home / "cfg").string()};
    // With neither DISPLAY nor WAYLAND_DISPLAY set, no clipboard is reachable, so any copy attempt
    // fails.
    test::ScopedEnv no_display{"DISPLAY", std::nullopt};
    test::ScopedEnv no_wayland{"WAYLAND_DISPLAY", std::nullopt};

    // A new state for each use, so no history or status carries over between cases; only the
    // auto-copy flag differs.
    AppState fresh_state(bool auto_copy) {
        AppConfig config;
        config.auto_copy_link = auto_copy;
        return AppState(std::move(config), make_channel<WorkerMessage>(), std::make_shared<FrameEventQueue>());
    }
};

struct Case {
    const char* name;
    bool auto_copy;
    WorkerMessage message;
    StatusKind kind;
    std::string text;
    std::optional<HistoryEntry> added;  // nothing: the history stays empty
};

TEST_F(UploadHandling, OneMessageGivesItsEntryAndStatus) {
    const std::vector<Case> cases = {
        {"screenshot, copying off", false, ScreenshotUploaded{kShot}, StatusKind::Success,
         "Скриншот загружен (30 дн.) — ссылка: " + kShot.url, entry(kShot, MediaKind::Screenshot)},
        // The clipboard is out of reach here: the copy fails and the text must not claim it.
        {"screenshot, copy failed", true, ScreenshotUploaded{kShot}, StatusKind::Success,
         "Скриншот загружен (30 дн.) — ссылка: " + kShot.url, entry(kShot, MediaKind::Screenshot)},
        {"video with its transcript", false, VideoUploaded{kVideoPath, kItsTranscript, kVideo}, StatusKind::Success,
         "Видео загружено (3 дн.) — ссылка: " + kVideo.url,
         entry(kVideo, MediaKind::Video, kVideoPath, kItsTranscript)},
        // A recording without a transcript gets none, whatever a later run set.
        {"video without transcript, copy failed", true, VideoUploaded{kVideoPath, std::nullopt, kVideo},
         StatusKind::Success, "Видео загружено (3 дн.) — ссылка: " + kVideo.url,
         entry(kVideo, MediaKind::Video, kVideoPath)},
        // Only the outermost text of the chain reaches the user.
        {"screenshot unreachable", true,
         ScreenshotUploaded{std::unexpected(
             Error("Failed to connect to 127.0.0.1 port 9").context("POST http://127.0.0.1:9/api/upload/screenshot"))},
         StatusKind::Error, "Ошибка загрузки скриншота: POST http://127.0.0.1:9/api/upload/screenshot", std::nullopt},
        {"screenshot refused", true,
         ScreenshotUploaded{fail("Ошибка загрузки скриншота (401 Unauthorized): invalid API key")}, StatusKind::Error,
         "Ошибка загрузки скриншота: Ошибка загрузки скриншота (401 Unauthorized): invalid API key", std::nullopt},
        {"video unreadable", false,
         VideoUploaded{
             kVideoPath, kItsTranscript,
             std::unexpected(Error("No such file or directory").context("read video " + kVideoPath.string()))},
         StatusKind::Error, "Ошибка загрузки видео: read video " + kVideoPath.string(), std::nullopt},
        {"video answer unreadable", false,
         VideoUploaded{kVideoPath, std::nullopt,
                       std::unexpected(Error("missing field `expires_at`").context("parse upload response"))},
         StatusKind::Error, "Ошибка загрузки видео: parse upload response", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no config directory, so a write, or the lack of one, is seen
        // afresh.
        fs::remove_all(home / "cfg");
        AppState s = fresh_state(c.auto_copy);
        // Set so the checks can tell whether handling took the later run's transcript.
        s.transcript_path = kLaterTranscript;
        handle_worker_message(s, c.message);
        EXPECT_EQ(s.status.kind, c.kind);
        EXPECT_EQ(s.status.text, c.text);
        // A success adds exactly one entry, and load_config must read the same history back from
        // disk.
        if (c.added) {
            ASSERT_EQ(s.config.history.size(), 1u);
            EXPECT_EQ(s.config.history[0], *c.added);
            // And as written to config.toml.
            EXPECT_EQ(load_config().history, s.config.history);
        } else {
            EXPECT_TRUE(s.config.history.empty());
            // A failed upload writes no config file at all.
            EXPECT_FALSE(fs::exists(config_path()));
        }
        // Handling never changes the current transcript path.
        EXPECT_EQ(s.transcript_path, kLaterTranscript);
    }
}

// Both screenshots arrive on the worker channel, and one call to handle_worker_messages takes them
// in order. Each new entry goes to the front, so the last to arrive comes first and the entry
// already present ends up last. The status follows the last message.
TEST_F(UploadHandling, ResultsBecomeEntriesNewestFirstInArrivalOrder) {
    AppState s = fresh_state(false);
    s.transcript_path = kLaterTranscript;
    s.config.history.push_back(entry(kVideo, MediaKind::Video, kVideoPath, kItsTranscript));  // the recording's own
    const UploadResponse second = response("ZZZ-second-0123456789abc", "screenshot", 24h * 30);
    s.worker_sender.send(ScreenshotUploaded{kShot});
    s.worker_sender.send(ScreenshotUploaded{second});
    handle_worker_messages(s);
    ASSERT_EQ(s.config.history.size(), 3u);
    EXPECT_EQ(s.config.history[0].id, second.id);
    EXPECT_EQ(s.config.history[1].id, kShot.id);
    EXPECT_EQ(s.config.history[2].local_path, kVideoPath);  // left as it was
    EXPECT_EQ(s.status.text, "Скриншот загружен (30 дн.) — ссылка: " + second.url);
}

// Each outcome moves the server from checking to connected (index 2) or failed (index 3), and that
// state holds the same text as the status. The connected text takes the version and counts from
// the response, with 1572864 bytes / 1048576 shown as 1.50 МБ. An error shows only its outermost
// context.
TEST_F(UploadHandling, HealthOutcomeSetsServerStateAndStatus) {
    HealthResponse health{"ok", "1.4.0", 3, 1, 1572864};
    struct HealthCase {
        const char* name;
        Result<HealthResponse> outcome;
        StatusKind kind;
        std::string text;
        std::size_t state;  // index into ServerState
    };
    const std::vector<HealthCase> cases = {
        {"connected", health, StatusKind::Success, "Подключено (v1.4.0) • скриншотов: 3, видео: 1, 1.50 МБ", 2},
        {"refused", fail("Не удалось подключиться к http://10.0.0.5:8080 (сервер не запущен или порт закрыт)"),
         StatusKind::Error, "Не удалось подключиться к http://10.0.0.5:8080 (сервер не запущен или порт закрыт)", 3},
        {"bad json", std::unexpected(Error("missing field `version`").context("Некорректный JSON ответ /health")),
         StatusKind::Error, "Некорректный JSON ответ /health", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState s = fresh_state(true);
        s.transcript_path = kLaterTranscript;
        s.server = ServerChecking{};
        // health_checked turns the outcome into the worker message that the handler takes.
        handle_worker_message(s, health_checked(c.outcome));
        EXPECT_EQ(s.server.index(), c.state);
        EXPECT_EQ(s.status.kind, c.kind);
        EXPECT_EQ(s.status.text, c.text);
        // Only the state actually reached is checked; the other branch does nothing.
        if (auto* connected = std::get_if<ServerConnected>(&s.server)) {
            EXPECT_EQ(connected->text, c.text);
        }
        if (auto* failed = std::get_if<ServerFailed>(&s.server)) {
            EXPECT_EQ(failed->text, c.text);
        }
        // A health check leaves the history untouched.
        EXPECT_TRUE(s.config.history.empty());
    }
}

}  // namespace
}  // namespace zt
