/*
 * Unit tests for the per-frame steps that act on AppState: events drained from frame_events by
 * handle_frame_events, worker messages drained by handle_worker_messages, capture errors shown one
 * at a time, meter smoothing in update_meters, and the repaint interval. Each test builds a fresh
 * AppState with default config, a new worker channel and an empty event queue. It then pushes
 * inputs, runs one step and checks the status, page and session fields.
 */
#include "app/frame_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zt {
namespace {

AppState fresh_state() {
    // Each test gets its own channel and queue, so no message leaks between cases.
    return AppState(AppConfig{}, make_channel<WorkerMessage>(), std::make_shared<FrameEventQueue>());
}

CapturedImage image_of_width(std::uint32_t w) {
    // A one-row image, w pixels wide, with every byte 255, so two such images differ only in
    // width.
    return CapturedImage{{w, 1, std::vector<std::uint8_t>(w * 4, 255)}, 0, 0};
}

TEST(SetStatus, ReplacesTextAndKindNeverQueues) {
    AppState s = fresh_state();
    set_status(s, StatusKind::Error, "first");
    set_status(s, StatusKind::Success, "second");
    EXPECT_EQ(s.status.kind, StatusKind::Success);
    EXPECT_EQ(s.status.text, "second");
}

TEST(FrameEvents, ScreenshotOpensEditorWithStatus) {
    AppState s = fresh_state();
    s.page = Page::Settings;
    s.frame_events->push(ScreenshotCaptured{image_of_width(3)});
    handle_frame_events(s);
    ASSERT_TRUE(s.editor.has_value());
    EXPECT_EQ(s.editor->image, image_of_width(3));
    EXPECT_EQ(s.page, Page::Editor);
    EXPECT_EQ(s.status.kind, StatusKind::Success);
    EXPECT_EQ(s.status.text, "Скриншот готов — отредактируйте или загрузите на сервер.");
}

// Events pushed between two frames are all handled in the next one, in push
// order: a later screenshot replaces an earlier one.
TEST(FrameEvents, HandledInPushOrder) {
    // Both orders are run, so the check cannot pass merely because the wider or narrower image
    // wins.
    for (auto [first, second] : {std::pair{2u, 5u}, std::pair{5u, 2u}}) {
        AppState s = fresh_state();
        // An editor is already open at width 9, so the test also shows that a new screenshot
        // replaces it.
        s.editor = open_editor(image_of_width(9));
        s.frame_events->push(ScreenshotCaptured{image_of_width(first)});
        s.frame_events->push(ScreenshotCaptured{image_of_width(second)});
        handle_frame_events(s);
        ASSERT_TRUE(s.editor.has_value());
        EXPECT_EQ(s.editor->image.width, second);
        EXPECT_TRUE(s.frame_events->take_all().empty());
    }
}

TEST(FrameEvents, PushedFromOtherThreadsAllArrive) {
    AppState s = fresh_state();
    std::vector<std::jthread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([q = s.frame_events] {
            for (int i = 0; i < 250; ++i) q->push(ShowMainWindow{});
        });
    }
    // Clearing the vector joins every jthread, so all 4×250 = 1000 pushes finish before take_all
    // runs.
    producers.clear();
    EXPECT_EQ(s.frame_events->take_all().size(), 1000u);
}

TEST(FrameEvents, ExitStopsTheRunningSessionThenSetsQuitting) {
    AppState s = fresh_state();
    s.transcription.emplace();
    s.frame_events->push(ExitApp{});
    handle_frame_events(s);
    EXPECT_TRUE(s.quitting);
    EXPECT_FALSE(s.transcription);
    ASSERT_TRUE(s.finished_dialog);
    EXPECT_EQ(s.finished_dialog->title, "Транскрибация завершена");
}

TEST(FrameEvents, StopWithNothingRunningOnlyResets) {
    AppState s = fresh_state();
    const StatusLine before = s.status;
    s.frame_events->push(StopRecording{});
    handle_frame_events(s);
    EXPECT_FALSE(s.quitting);
    EXPECT_FALSE(s.finished_dialog);
    EXPECT_EQ(s.page, Page::Home);
    EXPECT_EQ(s.status.text, before.text);
}

TEST(FrameEvents, AreaBelowTheEncoderMinimumIsRefusedBeforeAnythingStarts) {
    const struct {
        CaptureRect rect;
        const char* text;
    } cases[] = {
        {{1, 2, 3, 4}, "Ошибка запуска записи: область 3×4 меньше 64×64 пикселей"},
        {{0, 0, 63, 500}, "Ошибка запуска записи: область 63×500 меньше 64×64 пикселей"},
        // 64 after rounding down: accepted, then the folder cannot be made.
        {{0, 0, 500, 65}, "Ошибка запуска записи: create video output dir"},
    };
    for (const auto& c : cases) {
        AppState s = fresh_state();
        // An accepted area then fails at a known later step instead of starting capture, so the
        // test can check that no recording or worker is left.
        s.config.save_videos_dir = "/proc/version/videos";  // under a file: cannot be created
        s.frame_events->push(VideoAreaSelected{c.rect});
        handle_frame_events(s);
        EXPECT_EQ(s.status.kind, StatusKind::Error);
        EXPECT_EQ(s.status.text, c.text);
        EXPECT_FALSE(s.recording);
        EXPECT_FALSE(s.live_worker);
    }
}

struct MessageCase {
    const char* name;
    std::vector<WorkerMessage> messages;
    StatusKind kind;
    std::string text;
    // Compared with s.server.index() after the messages: 2 for a good health check, 3 for a failed
    // one, 0 in the benchmark cases, where the server state is left untouched.
    int server;  // index into ServerState
};

class WorkerMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(WorkerMessages, EndAsStatus) {
    const auto& c = GetParam();
    AppState s = fresh_state();
    // busy is set as a running speed test would leave it.
    s.busy = true;
    for (const auto& m : c.messages) s.worker_sender.send(m);
    handle_worker_messages(s);
    EXPECT_EQ(s.status.kind, c.kind);
    EXPECT_EQ(s.status.text, c.text);
    EXPECT_EQ(static_cast<int>(s.server.index()), c.server);
    // Every queued message must be consumed in a single call.
    EXPECT_FALSE(s.worker_receiver.try_recv().has_value());
}

// The case names become the test names; arrival_order_last_wins shows that a later good health
// check overrides an earlier failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerMessages,
    ::testing::Values(
        MessageCase{"health_ok", {HealthChecked{"Сервер доступен"}}, StatusKind::Success, "Сервер доступен", 2},
        MessageCase{"health_failed",
                    {HealthChecked{std::unexpected(std::string("connection refused"))}},
                    StatusKind::Error,
                    "connection refused",
                    3},
        MessageCase{"arrival_order_last_wins",
                    {HealthChecked{std::unexpected(std::string("timeout"))}, HealthChecked{"ok again"}},
                    StatusKind::Success,
                    "ok again",
                    2},
        MessageCase{
            "benchmark_failed", {BenchmarkFinished{"Тест не удался", false}}, StatusKind::Error, "Тест не удался", 0},
        MessageCase{"benchmark_ok", {BenchmarkFinished{"Готово", true}}, StatusKind::Success, "Готово", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerMessagesBusy, BenchmarkClearsBusy) {
    AppState s = fresh_state();
    s.busy = true;
    s.worker_sender.send(BenchmarkFinished{"x", true});
    handle_worker_messages(s);
    EXPECT_FALSE(s.busy);
}

TEST(CaptureErrors, MicrophoneFirstThenSystemInLaterFrame) {
    AppState s = fresh_state();
    s.transcription.emplace();
    // The system error is set first, yet the microphone error is shown first, and each call shows
    // only one pending error.
    s.transcription->sys_error->set("sys broke");
    s.transcription->mic_error->set("mic broke");

    show_capture_errors(s);
    EXPECT_EQ(s.status.kind, StatusKind::Error);
    EXPECT_EQ(s.status.text, "mic broke");
    show_capture_errors(s);
    EXPECT_EQ(s.status.text, "sys broke");

    set_status(s, StatusKind::Info, "calm");
    show_capture_errors(s);
    EXPECT_EQ(s.status.text, "calm");  // each error is shown once
}

TEST(Meters, SmoothTowardsTheRunningSessionLevels) {
    AppState s = fresh_state();
    s.recording.emplace();
    s.recording->levels->mic = 1000;
    s.recording->levels->sys = 500;
    update_meters(s);
    // The expected values fit new = 0.72 × old + 0.28 × target, with level 1000 giving a target of
    // 1.0 and 500 giving 0.5. Starting from 0, the first step gives 0.28 and 0.14.
    EXPECT_FLOAT_EQ(s.mic_level, 0.28f);
    EXPECT_FLOAT_EQ(s.sys_level, 0.14f);
    update_meters(s);
    EXPECT_FLOAT_EQ(s.mic_level, 0.72f * 0.28f + 0.28f);

    // The recording's levels win over a transcription run's.
    s.transcription.emplace();
    s.transcription->levels->mic = 0;
    const float before = s.mic_level;
    update_meters(s);
    // The mic meter still rises although the transcription reports 0, because the recording's 1000
    // is used.
    EXPECT_GT(s.mic_level, before);

    // Nothing runs: the meters fall back towards zero.
    s.recording.reset();
    s.transcription.reset();
    update_meters(s);
    // The expected value covers two steps, the update just before and this one toward zero: 0.72 ×
    // (0.72 × before + 0.28).
    EXPECT_FLOAT_EQ(s.mic_level, 0.72f * (0.72f * before + 0.28f));
}

TEST(RepaintCadence, FastOnlyWhileSomethingChangesOnItsOwn) {
    using Setup = void (*)(AppState&);
    // Only states that change without user input get the fast interval: recording, transcription,
    // speed test, server check and model download. A connected server stays on the idle interval.
    const std::vector<std::tuple<const char*, Setup, std::chrono::milliseconds>> cases = {
        {"idle", [](AppState&) {}, kIdleRepaint},
        {"server connected", [](AppState& s) { s.server = ServerConnected{"ok"}; }, kIdleRepaint},
        {"recording", [](AppState& s) { s.recording.emplace(); }, kLiveRepaint},
        {"transcription", [](AppState& s) { s.transcription.emplace(); }, kLiveRepaint},
        {"speed test", [](AppState& s) { s.busy = true; }, kLiveRepaint},
        {"server check", [](AppState& s) { s.server = ServerChecking{}; }, kLiveRepaint},
        {"model download", [](AppState& s) { s.models->active = true; }, kLiveRepaint},
    };
    for (const auto& [name, setup, expected] : cases) {
        AppState s = fresh_state();
        setup(s);
        EXPECT_EQ(repaint_interval(s), expected) << name;
    }
    // The live interval of 33 ms is about 30 repaints a second, and the idle interval of 250 ms is
    // 4 a second.
    EXPECT_EQ(kLiveRepaint.count(), 33);
    EXPECT_EQ(kIdleRepaint.count(), 250);
}

}  // namespace
}  // namespace zt
