// The X11 hotkey registry and apply, against a real X server driven by xdotool.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/config_store.h"
#include "app/hotkey_registration.h"
#include "app/hotkeys.h"
#include "desktop.h"
#include "platform/api/hotkeys.h"
#include "platform/linux/hotkeys_testing.h"
#include "support/temp_dir.h"

// After the program's headers: Xlib defines macros such as Success.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zt {
namespace {

using namespace std::chrono_literals;
using platform::HotkeyEvent;
using platform::HotkeyState;

}  // namespace
}  // namespace zt

namespace zt::platform {
// Lets gtest print an event as its id plus pressed or released when a comparison of event vectors
// fails.
void PrintTo(const HotkeyEvent& e, std::ostream* os) {
    *os << e.id << (e.state == HotkeyState::Pressed ? " pressed" : " released");
}
}  // namespace zt::platform

namespace zt {
namespace {

// Used only with texts the tests expect to parse; the outcome of value() on a failed parse is not
// handled here.
HotKey hk(std::string_view text) { return parse_hotkey(text).value(); }

class Registry : public ::testing::Test {
protected:
    // desktop_ is shared by all suites derived from Registry, and gtest runs these hooks once per
    // suite, so each suite starts and drops its own Desktop in it.
    static void SetUpTestSuite() { desktop_ = std::make_unique<test::Desktop>(); }
    static void TearDownTestSuite() { desktop_.reset(); }
    // Drains events left over from an earlier test so they cannot appear in this test's
    // expectations.
    void SetUp() override { (void)platform::poll_hotkey_events(); }

    // Everything the registry reports within `quiet` after the key was sent.
    static std::vector<HotkeyEvent> press(const std::string& keys, std::chrono::milliseconds quiet = 300ms) {
        // A non-zero status counts as a failure but still returns whatever events did arrive.
        EXPECT_EQ(desktop_->xdotool({"key", keys}), 0);
        std::vector<HotkeyEvent> events;
        // The predicate always returns false, so wait_until runs for the full quiet period and
        // events that come late, such as the release, are still collected.
        test::wait_until(
            [&] {
                for (auto e : platform::poll_hotkey_events()) events.push_back(e);
                return false;
            },
            quiet);
        return events;
    }

    // On failure it records a non-fatal failure with the error chain and returns nullptr; tests
    // that ASSERT_TRUE on the result stop there.
    static std::unique_ptr<platform::HotkeyRegistry> make_registry() {
        auto r = platform::HotkeyRegistry::create();
        EXPECT_TRUE(r) << r.error().chain();
        return r ? std::move(*r) : nullptr;
    }

    static inline std::unique_ptr<test::Desktop> desktop_;
};

// Another X client holding a passive grab, the way another program would.
class OtherProgram {
public:
    // Opens a connection of its own, separate from the registry's, to the server the environment
    // names.
    OtherProgram() : connection_(platform::x11::Connection::open().value()) {}
    // Grabs only the exact modifier set given, so the same key with NumLock or CapsLock added
    // stays free for others.
    void grab(KeySym sym, unsigned modifiers) {
        Display* d = connection_.get();
        XGrabKey(d, XKeysymToKeycode(d, sym), modifiers, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        // Syncs so the grab exists on the server before the registry under test tries the same
        // key.
        XSync(d, False);
    }
    // Releases every key grab this connection holds on the root window.
    void ungrab_all() {
        XUngrabKey(connection_.get(), AnyKey, AnyModifier, DefaultRootWindow(connection_.get()));
        XSync(connection_.get(), False);
    }

private:
    platform::x11::Connection connection_;
};

// One parameter row: the instance name, the hotkey text to register, and the xdotool key
// arguments.
struct PressCase {
    std::string name;
    std::string hotkey;
    std::vector<std::string> keys;  // sent one after the other; the lock keys toggle
};

// Makes failure output name the row by its name instead of dumping its bytes.
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class RegistryPress : public Registry, public ::testing::WithParamInterface<PressCase> {};

// Expects exactly one press and one release with the hotkey's id across all the keys sent, so lock
// toggles must produce nothing and must not stop the grab from matching. For example,
// with_num_lock_on turns NumLock on, sends the combination, then turns NumLock off again so the
// next case starts clean.
TEST_P(RegistryPress, KeyPressAndReleaseComeOutWithTheHotkeyId) {
    const auto& c = GetParam();
    auto registry = make_registry();
    ASSERT_TRUE(registry);
    ASSERT_TRUE(registry->register_hotkey(hk(c.hotkey)));
    std::vector<HotkeyEvent> events;
    for (const auto& k : c.keys) {
        for (auto e : press(k)) events.push_back(e);
    }
    // The id comes from a second parse of the same text, so the check relies on equal texts giving
    // equal ids.
    const std::uint32_t id = hk(c.hotkey).id();
    EXPECT_EQ(events, (std::vector<HotkeyEvent>{{id, HotkeyState::Pressed}, {id, HotkeyState::Released}}));
}

// The name generator makes instances such as
// Keys/RegistryPress.KeyPressAndReleaseComeOutWithTheHotkeyId/digit.
INSTANTIATE_TEST_SUITE_P(
    Keys, RegistryPress,
    ::testing::Values(PressCase{"ctrl_shift_letter", "Ctrl+Shift+S", {"ctrl+shift+s"}},
                      PressCase{"with_num_lock_on", "Ctrl+Shift+S", {"Num_Lock", "ctrl+shift+s", "Num_Lock"}},
                      PressCase{"with_caps_lock_on", "Ctrl+Shift+S", {"Caps_Lock", "ctrl+shift+s", "Caps_Lock"}},
                      PressCase{"with_both_locks_on",
                                "Ctrl+Shift+S",
                                {"Num_Lock", "Caps_Lock", "ctrl+shift+s", "Caps_Lock", "Num_Lock"}},
                      PressCase{"print_screen_alone", "PrintScreen", {"Print"}},
                      PressCase{"function_key_alone", "F9", {"F9"}},
                      PressCase{"alt_win_page_down", "Alt+Win+PageDown", {"alt+super+Next"}},
                      PressCase{"digit", "Ctrl+Alt+7", {"ctrl+alt+7"}}),
    [](const auto& info) { return info.param.name; });

// A subset of the modifiers, a superset, and a different letter must all stay silent.
TEST_F(Registry, OtherModifiersAndUnregisteredKeysGiveNoEvents) {
    auto registry = make_registry();
    ASSERT_TRUE(registry->register_hotkey(hk("Ctrl+Shift+S")));
    EXPECT_TRUE(press("ctrl+s").empty());
    EXPECT_TRUE(press("ctrl+shift+alt+s").empty());
    EXPECT_TRUE(press("ctrl+shift+d").empty());
}

TEST_F(Registry, HeldKeyPressesOnceThroughAutoRepeat) {
    auto registry = make_registry();
    ASSERT_TRUE(registry->register_hotkey(hk("Ctrl+Shift+S")));
    // Holds the keys for 1.5 s so the server repeats the press; the registry must still report a
    // single Pressed, and one Released when s goes up before the modifiers.
    ASSERT_EQ(desktop_->xdotool({"keydown", "ctrl+shift+s", "sleep", "1.5", "keyup", "s", "keyup", "ctrl+shift"}), 0);
    std::vector<HotkeyEvent> events;
    // Collects events for the full 300 ms, in the same way as press.
    test::wait_until(
        [&] {
            for (auto e : platform::poll_hotkey_events()) events.push_back(e);
            return false;
        },
        300ms);
    const std::uint32_t id = hk("Ctrl+Shift+S").id();
    EXPECT_EQ(events, (std::vector<HotkeyEvent>{{id, HotkeyState::Pressed}, {id, HotkeyState::Released}}));
}

TEST_F(Registry, UnregisteredHotkeyStopsAndAnotherProgramMayTakeIt) {
    auto registry = make_registry();
    ASSERT_TRUE(registry->register_hotkey(hk("Ctrl+Shift+S")));
    registry->unregister_hotkey(hk("Ctrl+Shift+S"));
    // Unregistering a combination that was never held is tolerated.
    registry->unregister_hotkey(hk("Ctrl+Shift+Q"));  // never held: nothing happens
    EXPECT_TRUE(press("ctrl+shift+s").empty());
    auto other = make_registry();
    // Success here shows that the first registry's grab was really released on the server.
    EXPECT_TRUE(other->register_hotkey(hk("Ctrl+Shift+S")));
}

TEST_F(Registry, CombinationHeldElsewhereIsRefusedWithItsReason) {
    auto registry = make_registry();
    ASSERT_TRUE(registry->register_hotkey(hk("Ctrl+Shift+S")));

    // A different spelling and order of the same combination is recognised as already registered
    // by this very registry.
    auto again = registry->register_hotkey(hk("shift+CTRL+s"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), platform::kHotkeyRegisteredText);

    auto other = make_registry();
    // A second registry gets the taken text, the same one a foreign client's grab produces in the
    // next test.
    auto taken = other->register_hotkey(hk("Ctrl+Shift+S"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), platform::kHotkeyTakenText);
    // The refusal is not fatal: the same registry goes on registering.
    EXPECT_TRUE(other->register_hotkey(hk("Ctrl+Shift+D")));
}

TEST_F(Registry, RefusedRegistrationGivesBackTheLockVariantsItGot) {
    // The other program holds only the plain combination, so the NumLock and CapsLock
    // variants of ours are granted before the refusal arrives.
    OtherProgram other;
    // Holds only Control|Shift, so our lock variants are granted while the plain combination is
    // refused.
    other.grab(XK_h, ControlMask | ShiftMask);
    auto registry = make_registry();
    auto taken = registry->register_hotkey(hk("Ctrl+Shift+H"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), platform::kHotkeyTakenText);
    // Once the other program lets go, the third registry below can take every variant only if the
    // refused registration gave back those it had received.
    other.ungrab_all();

    auto third = make_registry();
    EXPECT_TRUE(third->register_hotkey(hk("Ctrl+Shift+H"))) << "variants of the refused registration were kept";
}

TEST_F(Registry, EventsOfADestroyedRegistryStop) {
    {
        // Leaving the scope destroys the registry, which must release its grabs and stop
        // delivering events.
        auto registry = make_registry();
        ASSERT_TRUE(registry->register_hotkey(hk("Ctrl+Shift+S")));
    }
    EXPECT_TRUE(press("ctrl+shift+s").empty());
    auto other = make_registry();
    EXPECT_TRUE(other->register_hotkey(hk("Ctrl+Shift+S"))) << "grabs outlived their registry";
}

// wait_for_input must wake for a key even when it is not on the socket at the moment
// the waiter starts to sleep. The gap hook puts each case in the one window where that
// can happen: after the waiter looked at the queues, before it sleeps.
class RegistryWait : public Registry {
protected:
    // Clears the gap hook even when a test stops midway, so no hook that captures a finished
    // test's locals stays installed.
    void TearDown() override { platform::testing::set_hotkey_wait_gap({}); }
    // How long a wait of 10 s took, the gap running `in_gap` once.
    static std::chrono::milliseconds timed_wait(std::function<void()> in_gap) {
        // A zero wait returns at once while consuming pending wake-ups, so those cannot end the
        // timed wait early.
        platform::wait_for_input(0ms);  // drops wake-ups left by earlier set-up
        bool ran = false;
        // std::exchange runs in_gap only on the first pass through the gap, even if the waiter
        // reaches it again.
        platform::testing::set_hotkey_wait_gap([&] {
            if (!std::exchange(ran, true)) in_gap();
        });
        const auto start = std::chrono::steady_clock::now();
        // If the wake-up is missed, this returns only after the full 10 s, which the callers' 2 s
        // limit turns into a failure.
        platform::wait_for_input(10s);
        platform::testing::set_hotkey_wait_gap({});
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
};

TEST_F(RegistryWait, KeyPulledIntoXlibsQueueByAnotherThreadsRoundTripWakesTheWaiter) {
    auto registry = make_registry();
    ASSERT_TRUE(registry->register_hotkey(hk("Ctrl+Shift+S")));
    (void)platform::poll_hotkey_events();
    const auto took = timed_wait([&] {
        // The key reaches the registry's socket; another thread's registration then
        // syncs, and Xlib reads the key into its queue along with the reply.
        ASSERT_EQ(desktop_->xdotool({"key", "ctrl+shift+s"}), 0);
        // get() blocks until the registration has finished on its own thread, and its round trip
        // has pulled the key into Xlib's queue.
        std::async(std::launch::async, [&] { return registry->register_hotkey(hk("Ctrl+Shift+D")); }).get();
    });
    // 2 s is far below the 10 s timeout, so only a real wake-up passes.
    EXPECT_LT(took, 2s);
    const auto events = platform::poll_hotkey_events();
    ASSERT_FALSE(events.empty());
    // The first event must be the press of S; registering D adds no event of its own.
    EXPECT_EQ(events.front(), (HotkeyEvent{hk("Ctrl+Shift+S").id(), HotkeyState::Pressed}));
}

// The registry does not exist yet when the waiter checks its queues; it is created in the gap, and
// its key must still wake the waiter.
TEST_F(RegistryWait, RegistryMadeWhileAWaiterSleepsIsWatched) {
    std::unique_ptr<platform::HotkeyRegistry> registry;
    const auto took = timed_wait([&] {
        registry = make_registry();
        ASSERT_TRUE(registry->register_hotkey(hk("Ctrl+Shift+S")));
        ASSERT_EQ(desktop_->xdotool({"key", "ctrl+shift+s"}), 0);
    });
    EXPECT_LT(took, 2s);
}

// apply_hotkeys's work on a real registry.
struct ApplyCase {
    // The instance name, the configuration to apply, and the exact text reregister_hotkeys must
    // return.
    std::string name;
    HotkeysConfig config;
    std::string message;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

// Returns the default configuration with one edit applied; a function pointer is used so the
// table's captureless lambdas convert to it.
HotkeysConfig with(void (*edit)(HotkeysConfig&)) {
    HotkeysConfig c;
    edit(c);
    return c;
}

class Apply : public Registry, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(Apply, ReportsEveryFailureInSlotOrder) {
    OtherProgram other;
    // Holds the combination the taken_by_another_program case asks for, and does so before the
    // defaults are registered.
    other.grab(XK_Home, ControlMask | Mod1Mask);
    HotkeyRegistration hotkeys{.registry = make_registry()};
    register_hotkeys_quietly(hotkeys, HotkeysConfig{});
    EXPECT_EQ(reregister_hotkeys(hotkeys, GetParam().config), GetParam().message);
    // Whatever failed, the rest is registered, and an apply with the defaults restores all five.
    EXPECT_EQ(reregister_hotkeys(hotkeys, HotkeysConfig{}), kHotkeysApplied);
    // All five slots are registered again after the default apply, whatever the case broke.
    EXPECT_EQ(hotkeys.registered.size(), 5u);
}

// 100000 characters, to check that an oversized text is quoted whole in the message.
const std::string kHuge(100000, 'x');

// Failures are joined with "; " in slot order: area, full screen, video area, video full,
// transcribe. Format errors quote the text; refused registrations give the text in parentheses
// followed by the registry's reason.
INSTANTIATE_TEST_SUITE_P(
    Texts, Apply,
    ::testing::Values(
        ApplyCase{"all_free", with([](HotkeysConfig& c) { c.transcribe = "F9"; }), std::string(kHotkeysApplied)},
        ApplyCase{"same_text_twice", with([](HotkeysConfig& c) { c.video_full = "ctrl+shift+s"; }),
                  "Часть клавиш не зарегистрирована: Видео экрана (ctrl+shift+s): already registered"},
        ApplyCase{"taken_by_another_program", with([](HotkeysConfig& c) { c.screenshot_area = "Ctrl+Alt+Home"; }),
                  "Часть клавиш не зарегистрирована: Область (Ctrl+Alt+Home): already taken by another program"},
        ApplyCase{"format_errors", with([](HotkeysConfig& c) {
                      // Three texts that do not parse: a key the parser rejects, modifiers with no
                      // key, and an empty text.
                      c.screenshot_full = "Ctrl+Ё";
                      c.video_area = "Ctrl+Shift";
                      c.transcribe = "";
                  }),
                  "Часть клавиш не зарегистрирована: Экран: неверный формат «Ctrl+Ё»; Видео области: неверный "
                  "формат «Ctrl+Shift»; Транскрибация: неверный формат «»"},
        ApplyCase{"huge_and_broken_texts", with([](HotkeysConfig& c) {
                      c.screenshot_area = kHuge;
                      // Raw bytes and a trailing plus; the message must repeat them unchanged.
                      c.video_full = "Ctrl+\xff\xfe+";
                  }),
                  "Часть клавиш не зарегистрирована: Область: неверный формат «" + kHuge +
                      "»; Видео экрана: неверный формат «Ctrl+\xff\xfe+»"}),
    [](const auto& info) { return info.param.name; });

// Moves all five slots to Alt+F1..F5, then checks that the old defaults are silent and that a new
// combination leads back to its slot.
TEST_F(Registry, ApplyWithNewTextsRetiresTheOldCombinations) {
    HotkeyRegistration hotkeys{.registry = make_registry()};
    register_hotkeys_quietly(hotkeys, HotkeysConfig{});
    ASSERT_EQ(hotkeys.registered.size(), 5u);

    HotkeysConfig moved;
    moved.screenshot_area = "Alt+F1";
    moved.screenshot_full = "Alt+F2";
    moved.video_area = "Alt+F3";
    moved.video_full = "Alt+F4";
    moved.transcribe = "Alt+F5";
    ASSERT_EQ(reregister_hotkeys(hotkeys, moved), kHotkeysApplied);

    // The five defaults in slot order, so alt+F4, the fourth new one, belongs to VideoFull.
    for (const char* old : {"ctrl+shift+s", "ctrl+shift+f", "ctrl+shift+r", "ctrl+shift+v", "ctrl+shift+t"}) {
        EXPECT_TRUE(press(old).empty()) << old;
    }
    const auto events = press("alt+F4");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(hotkeys.table->slot_for(events.front().id), HotkeySlot::VideoFull);
}

// At start-up, failures produce no message: the duplicate and the unparsable text leave 3 of 5
// registered. The shared combination stays with ScreenshotArea because it comes first in slot
// order.
TEST_F(Registry, StartUpSkipsFailuresQuietlyAndADuplicateServesTheFirstSlot) {
    HotkeysConfig config;
    config.video_area = "Ctrl+Shift+S";  // same as the area screenshot
    config.transcribe = "Ctrl+Ё";        // does not parse
    HotkeyRegistration hotkeys{.registry = make_registry()};
    register_hotkeys_quietly(hotkeys, config);
    EXPECT_EQ(hotkeys.registered.size(), 3u);
    {
        // The slots are read under the table's lock, which is held only in this block and released
        // before the key is sent.
        auto guard = hotkeys.table->lock();
        const auto& s = hotkeys.table->slots();
        EXPECT_TRUE(s[0].registered);
        EXPECT_FALSE(s[2].registered);
        EXPECT_FALSE(s[4].registered);
    }
    const auto events = press("ctrl+shift+s");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(hotkeys.table->slot_for(events.front().id), HotkeySlot::ScreenshotArea);
}

// The settings page's two buttons on a whole application state, saving to a private
// configuration folder.
TEST_F(Registry, SettingsButtonsApplySaveAndReport) {
    // A private configuration folder lets load_config read back exactly what apply saved.
    test::TempDir config_home;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config_home.path().string());
    AppState state(default_config(), make_channel<WorkerMessage>(), std::make_shared<FrameEventQueue>());
    register_initial_hotkeys(state);
    ASSERT_TRUE(state.hotkeys.registry);

    state.config.hotkeys.transcribe = "Ctrl+Ё";
    // Apply saves the failing text, reports the failure as Info, and leaves transcribe without a
    // working combination.
    apply_hotkeys_from_settings(state);
    EXPECT_EQ(state.status.kind, StatusKind::Info);
    EXPECT_EQ(state.status.text, "Часть клавиш не зарегистрирована: Транскрибация: неверный формат «Ctrl+Ё»");
    EXPECT_EQ(load_config().hotkeys.transcribe, "Ctrl+Ё") << "apply saves even a text that failed";
    EXPECT_TRUE(press("ctrl+shift+t").empty());

    // Resetting restores the defaults in state, in the saved file and in the registry, so
    // ctrl+shift+t works again.
    reset_hotkeys_to_defaults(state);
    EXPECT_EQ(state.status.text, kHotkeysApplied);
    EXPECT_EQ(load_config().hotkeys, HotkeysConfig{});
    const auto events = press("ctrl+shift+t");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(state.hotkeys.table->slot_for(events.front().id), HotkeySlot::Transcribe);
}

TEST_F(Registry, WithoutADisplayTheProgramHasNoHotkeysAndApplySaysSo) {
    test::TempDir config_home;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config_home.path().string());
    // With DISPLAY unset for this scope, no registry is created and apply reports that hotkeys are
    // unavailable.
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    AppState state(default_config(), make_channel<WorkerMessage>(), std::make_shared<FrameEventQueue>());
    register_initial_hotkeys(state);
    EXPECT_FALSE(state.hotkeys.registry);
    apply_hotkeys_from_settings(state);
    EXPECT_EQ(state.status.text, kHotkeysUnavailable);
}

}  // namespace
}  // namespace zt
