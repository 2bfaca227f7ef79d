// The editor's exports and the desktop services under them, against a private X
// server: the clipboard read back with xclip, the save dialog driven with
// xdotool keys and the clipboard, and the opener started without a shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/editor_actions.h"
#include "app/frame_steps.h"
#include "editor/editor_action.h"
#include "editor/flatten.h"
#include "platform/api/clipboard.h"
#include "platform/api/dialogs.h"
#include "platform/api/shell.h"
#include "platform/linux/gtk_thread.h"
#include "dialog_driver.h"
#include "x11_error_probe.h"
#include "support/child_process.h"
#include "support/headless_desktop.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GDK ends the process when its display dies under a running loop: GTK's thread
// stops before the X server does.
const auto& desktop = test::install_headless_desktop(
    {.width = 800, .height = 600, .before_stop = [] { platform::gtk::shutdown_gtk_thread(); }});

class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // As in the program, an X connection of its own kind exists before GTK starts
        // (GDK then installs its handlers over the ones that connection set up).
        trapped_before_gtk_ = test::trapped_error_mapping_a_missing_window(desktop.display());
    }

    static test::RunResult run(std::vector<std::string> argv) { return test::run_process({std::move(argv)}, 15s); }

    static AppState fresh_state() {
        return AppState(AppConfig{}, make_channel<WorkerMessage>(), std::make_shared<FrameEventQueue>());
    }

    static inline int trapped_before_gtk_ = 0;
};

// A 64 x 40 picture where every pixel differs from its neighbours, so that a
// shifted, flipped or premultiplied copy cannot pass.
CapturedImage gradient() {
    CapturedImage img{{64, 40, {}}, 10, 20};
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            img.rgba.insert(img.rgba.end(), {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 6),
                                             static_cast<uint8_t>((x * 7 + y * 3) & 0xff), 255});
        }
    }
    return img;
}

// One mark of each kind that flatten burns in, a translucent one among them.
EditorState marked_editor() {
    EditorState s = open_editor(gradient());
    s.annotations = {
        Arrow{{4, 4}, {40, 10}, {239, 68, 68, 255}, 4},
        Rect{{30, 20}, {60, 36}, {250, 204, 21, 255}, 2},
        Marker{{{2, 30}, {20, 34}, {30, 25}}, {59, 130, 246, 110}, 14},
        Blur{{44, 2}, {62, 18}, 14},
        Number{{12, 18}, 1, {34, 197, 94, 255}},
        Text{"Текст", {50, 30}, {255, 255, 255, 255}, 18},
    };
    return s;
}

TEST_F(Desktop, CopiedImageReadsBackAsPngEqualToFlatten) {
    AppState state = fresh_state();
    state.editor = marked_editor();
    state.page = Page::Editor;
    const std::vector<uint8_t> expected = flatten(*state.editor);

    auto action = make_action(EditorButton::Copy, *state.editor);
    ASSERT_TRUE(action.has_value());
    perform_action(state, std::move(*action));
    EXPECT_EQ(state.status.kind, StatusKind::Success);
    EXPECT_EQ(state.status.text, "Скриншот скопирован в буфер.");
    EXPECT_FALSE(state.editor.has_value()) << "a successful copy closes the editor";
    EXPECT_EQ(state.page, Page::Home);

    const auto targets = run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
    EXPECT_NE(targets.out.find("image/png"), std::string::npos) << targets.out;
    const auto png = run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    ASSERT_EQ(png.status, 0) << png.err;
    auto decoded = test::decode_png(png.out);
    ASSERT_TRUE(decoded.has_value()) << "xclip did not return a PNG (" << png.out.size() << " bytes)";
    EXPECT_EQ(decoded->width, 64u);
    EXPECT_EQ(decoded->height, 40u);
    EXPECT_TRUE(decoded->rgba == expected) << "clipboard picture differs from flatten's pixels";
}

TEST_F(Desktop, CopyThatFailsKeepsTheEditorOpenWithTheClipboardError) {
    AppState state = fresh_state();
    state.editor = open_editor(gradient());
    state.page = Page::Editor;
    // A buffer one pixel short of its stated size cannot be offered.
    perform_action(state, CopyAction{{64, 40, std::vector<uint8_t>(64 * 40 * 4 - 4, 0)}});
    EXPECT_EQ(state.status.kind, StatusKind::Error);
    EXPECT_EQ(state.status.text, "Ошибка буфера: set clipboard image");
    EXPECT_TRUE(state.editor.has_value());
    EXPECT_EQ(state.page, Page::Editor);
}

TEST_F(Desktop, TextReadsBackByteForByteAndTheLatestWins) {
    for (const std::string text : {"http://example.invalid/s/abc", "Скриншот: ссылка\nвторая строка ✔"}) {
        ASSERT_TRUE(platform::set_clipboard_text(text));
        const auto out = run({"xclip", "-selection", "clipboard", "-o"});
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.out, text);
    }
}

// Answers the open save dialog as a user would: optionally a path (pasted into
// the name entry, then Return), then any further keys.
void answer_save_dialog(const std::string& display, const std::optional<std::string>& path,
                        const std::vector<std::string>& keys, bool confirm_overwrite = false) {
    test::DialogDriver dialog(display, std::string(kSaveDialogTitle));
    ASSERT_TRUE(dialog.focus()) << dialog.error();
    if (path) {
        ASSERT_TRUE(dialog.paste(*path)) << dialog.error();
        ASSERT_TRUE(dialog.submit()) << dialog.error();
    }
    ASSERT_TRUE(dialog.keys(keys)) << dialog.error();
    if (confirm_overwrite) {
        ASSERT_TRUE(dialog.confirm()) << dialog.error();
    }
}

// Polls the dialog once per "frame" until it has been handled.
void run_frames_until_dialog_done(AppState& state) {
    ASSERT_TRUE(test::wait_until(
        [&] {
            poll_save_dialog(state);
            return !state.save_dialog.has_value();
        },
        30s, "the dialog's answer"));
}

TEST_F(Desktop, SaveWritesThePngWhereTheUserChose) {
    test::TempDir dir;
    struct Case {
        const char* name;
        bool exists_before;
    };
    for (const Case c : {Case{"shot one.png", false}, Case{"existing.png", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir / c.name;
        if (c.exists_before) test::write_file(target, std::string(100000, 'x'));  // longer than the PNG
        AppState state = fresh_state();
        state.editor = marked_editor();
        state.page = Page::Editor;
        auto action = make_action(EditorButton::Save, *state.editor);
        ASSERT_TRUE(action.has_value());
        const std::vector<uint8_t> png = std::get<SaveAction>(*action).png;

        const auto started = std::chrono::steady_clock::now();
        perform_action(state, std::move(*action));
        // Nobody answers before the call returns, so an open that waited for the answer
        // would never return; the bound only turns that hang into a failure. Building
        // the dialog on the GTK thread takes over 500 ms under ASan on a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "opening the dialog must not wait for the answer";
        ASSERT_TRUE(state.save_dialog.has_value());
        EXPECT_TRUE(state.editor.has_value()) << "the editor stays open while the dialog is";

        std::jthread user([&] { answer_save_dialog(desktop.display(), target.string(), {}, c.exists_before); });
        run_frames_until_dialog_done(state);
        user.join();

        EXPECT_EQ(state.status.kind, StatusKind::Success);
        EXPECT_EQ(state.status.text, "Скриншот сохранён: " + target.string());
        EXPECT_FALSE(state.editor.has_value());
        const std::string written = test::read_file(target);
        EXPECT_EQ(written, std::string(png.begin(), png.end())) << "bytes differ from the encoded PNG";
    }
}

TEST_F(Desktop, CancelledSaveChangesNothing) {
    AppState state = fresh_state();
    state.editor = marked_editor();
    state.page = Page::Editor;
    set_status(state, StatusKind::Info, "before");
    perform_action(state, SaveAction{{1, 2, 3}});
    std::jthread user([&] { answer_save_dialog(desktop.display(), std::nullopt, {"Escape"}); });
    run_frames_until_dialog_done(state);
    user.join();
    EXPECT_EQ(state.status.text, "before");
    EXPECT_TRUE(state.editor.has_value());
    EXPECT_EQ(state.page, Page::Editor);
}

TEST_F(Desktop, DroppedDialogClosesItsWindow) {
    std::optional<platform::PendingDialog> dialog = platform::open_save_dialog({"Брошенный диалог", {}, "x.png", {}});
    auto shown = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Брошенный диалог"});
    ASSERT_EQ(shown.status, 0);
    EXPECT_FALSE(dialog->poll().has_value());
    dialog.reset();
    EXPECT_TRUE(test::wait_until(
        [&] {
            return run({"xdotool", "search", "--onlyvisible", "--name", "Брошенный диалог"}).status != 0;
        },
        5s, "the dropped dialog to close"));
}

// The opener gets each target as one argument, with no shell in between.
TEST_F(Desktop, OpenerReceivesTheTargetVerbatim) {
    test::TempDir dir;
    const fs::path log = dir / "args";
    test::write_file(dir / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + log.string() + "'\n");
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    test::ScopedEnv path("PATH", dir.path().string() + ":" + std::getenv("PATH"));

    struct Case {
        std::string target, want;
    };
    const Case cases[] = {
        {"/tmp/a folder/shot;rm -rf x.png", "1|/tmp/a folder/shot;rm -rf x.png"},
        {"https://host.invalid/v?a=1&b=$(id)`id`", "1|https://host.invalid/v?a=1&b=$(id)`id`"},
        {"-rf", "1|./-rf"},  // never read as an option
    };
    for (const Case& c : cases) {
        fs::remove(log);
        ASSERT_TRUE(platform::open_with_default_program(c.target));
        std::string got;
        EXPECT_TRUE(test::wait_until([&] { return fs::exists(log) && !(got = test::read_file(log)).empty(); }, 2s,
                                     "the opener's arguments"));
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(Desktop, OpenerMissingIsAnError) {
    test::TempDir empty;
    test::ScopedEnv path("PATH", empty.path().string());
    auto r = platform::open_with_default_program("/tmp");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "start xdg-open");
    EXPECT_FALSE(platform::open_with_default_program("").has_value());
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

// A dialog answered after another screenshot replaced the editor still saves,
// but closes nothing: the newer picture stays open.
TEST_F(Desktop, LateSaveLeavesANewerScreenshotOpen) {
    test::TempDir dir;
    const fs::path target = dir / "late.png";
    AppState state = fresh_state();
    open_screenshot(state, gradient(), "first");
    perform_action(state, SaveAction{{9, 8, 7}});
    open_screenshot(state, CapturedImage{{2, 2, std::vector<uint8_t>(16, 255)}, 0, 0}, "second");
    std::jthread user([&] { answer_save_dialog(desktop.display(), target.string(), {}); });
    run_frames_until_dialog_done(state);
    user.join();
    EXPECT_EQ(test::read_file(target), std::string("\x09\x08\x07"));
    EXPECT_EQ(state.status.text, "Скриншот сохранён: " + target.string());
    ASSERT_TRUE(state.editor.has_value());
    EXPECT_EQ(state.editor->image.width, 2u);
    EXPECT_EQ(state.page, Page::Editor);
}

// The editor stays usable while its save dialog is open. The file holds the picture
// the user saw when confirming, or, when the editor went away before that, its last
// picture: nothing drawn after Save is dropped, nothing undone comes back.
TEST_F(Desktop, SavedFileHoldsWhatWasDrawnWhileTheDialogWasOpen) {
    enum class Then { Confirm, UndoThenConfirm, CloseThenConfirm, NewScreenshotThenConfirm };
    test::TempDir dir;
    int round = 0;
    for (const Then then :
         {Then::Confirm, Then::UndoThenConfirm, Then::CloseThenConfirm, Then::NewScreenshotThenConfirm}) {
        SCOPED_TRACE(static_cast<int>(then));
        const fs::path target = dir / ("marks" + std::to_string(round++) + ".png");
        AppState state = fresh_state();
        open_screenshot(state, gradient(), "shot");
        state.editor->annotations = marked_editor().annotations;
        perform_action(state, std::move(*make_action(EditorButton::Save, *state.editor)));
        ASSERT_TRUE(state.save_dialog.has_value());

        // Drawn with the dialog open.
        EditorState& editor = *state.editor;
        editor.tool = EditorTool::Rect;
        begin_drag(editor, {3, 3});
        update_drag(editor, {58, 37});
        end_drag(editor);
        if (then == Then::UndoThenConfirm) {
            undo(editor);
            undo(editor);
        }
        const std::vector<uint8_t> seen = flatten(editor);
        if (then == Then::CloseThenConfirm) perform_action(state, CloseAction{});
        if (then == Then::NewScreenshotThenConfirm)
            open_screenshot(state, CapturedImage{{2, 2, std::vector<uint8_t>(16, 255)}, 0, 0}, "second");

        std::jthread user([&] { answer_save_dialog(desktop.display(), target.string(), {}); });
        run_frames_until_dialog_done(state);
        user.join();

        EXPECT_EQ(state.status.text, "Скриншот сохранён: " + target.string());
        const auto written = test::decode_png(test::read_file(target));
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->width, 64u);
        EXPECT_TRUE(written->rgba == seen) << "the file is not the picture on screen";
        EXPECT_EQ(state.editor.has_value(), then == Then::NewScreenshotThenConfirm);
    }
}

// The home page's grab comes back through the frame loop: a picture opens the
// editor with its own wording, a failure shows the grab's message.
TEST_F(Desktop, PageScreenshotOutcomesReachTheStatusLine) {
    struct Case {
        Result<CapturedImage> outcome;
        StatusKind kind;
        std::string text;
        bool editor_open;
    };
    const Case cases[] = {
        {gradient(), StatusKind::Success, "Скриншот экрана готов — отредактируйте или загрузите на сервер.", true},
        {std::unexpected(Error("Empty capture rectangle")), StatusKind::Error,
         "Ошибка захвата экрана: Empty capture rectangle", false},
    };
    for (const Case& c : cases) {
        AppState state = fresh_state();
        state.page_screenshots->push(c.outcome);
        handle_frame_events(state);
        EXPECT_EQ(state.status.kind, c.kind);
        EXPECT_EQ(state.status.text, c.text);
        EXPECT_EQ(state.editor.has_value(), c.editor_open);
        EXPECT_EQ(state.page, c.editor_open ? Page::Editor : Page::Home);
    }
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

// GDK installs process-wide Xlib error handlers; the program's other X
// connections must still see their own errors once GTK runs.
TEST_F(Desktop, OtherConnectionsStillTrapTheirErrorsWhileGtkRuns) {
    ASSERT_EQ(trapped_before_gtk_, test::kBadWindow);
    ASSERT_TRUE(platform::gtk::ensure_gtk_thread());
    EXPECT_EQ(test::trapped_error_mapping_a_missing_window(desktop.display()), test::kBadWindow);
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

TEST_F(Desktop, FolderPickerReturnsTheChosenFolder) {
    test::TempDir dir;
    const fs::path target = dir / "Видео записи";
    fs::create_directory(target);
    platform::PendingDialog dialog = platform::open_folder_dialog({"Выбор папки", dir.path()});
    // Cyrillic in the name: typed through xdotool it lost characters under load.
    std::jthread user([&] {
        test::DialogDriver picker(desktop.display(), "Выбор папки");
        ASSERT_TRUE(picker.focus()) << picker.error();
        ASSERT_TRUE(picker.keys({"ctrl+l"})) << picker.error();  // the location entry
        ASSERT_TRUE(picker.paste(target.string())) << picker.error();
        ASSERT_TRUE(picker.submit()) << picker.error();
    });
    std::optional<Result<platform::DialogChoice>> outcome;
    (void)test::wait_until([&] { return (outcome = dialog.poll()).has_value(); }, 20s);
    user.join();
    ASSERT_TRUE(outcome.has_value()) << "the folder picker never answered";
    ASSERT_TRUE(outcome->has_value()) << outcome->error().chain();
    ASSERT_TRUE(outcome->value().has_value()) << "cancelled";
    EXPECT_EQ(fs::canonical(*outcome->value()), fs::canonical(target));
}

}  // namespace
}  // namespace zt
