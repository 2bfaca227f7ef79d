#include "dialog_driver.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <optional>
#include <thread>

#include "platform/api/clipboard.h"
#include "platform/linux/gtk_thread.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace zt::test {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 20s;

// What the test can see of the dialog, read on the GTK thread.
struct View {
    unsigned long xid = 0;  // 0 until the server shows the dialog
    bool entry_focused = false;
    std::string entry_text;
    unsigned long question_xid = 0;  // a mapped message dialog over it, else 0
    bool question_made = false;      // GTK made a message dialog over it, shown yet or not
    unsigned long popup_xid = 0;     // a mapped popup over it (the name completion), else 0
    bool drained = false;            // GTK had handled every event the server had sent it
    std::string windows;             // every mapped window, for failure messages
};

std::string describe(const std::optional<View>& v) {
    if (!v) return "nothing seen";
    return "dialog " + std::string(v->xid ? "shown" : "not shown") + ", entry " +
           (v->entry_focused ? "focused with \"" + v->entry_text + "\"" : "not focused") + ", question " +
           (v->question_xid ? "shown" : "not shown") + ", completion popup " + (v->popup_xid ? "shown" : "not shown") +
           "; mapped windows:" + v->windows;
}

// The X window of a widget once the server shows it, else 0. GTK marks a window
// mapped before its map request reaches the server, and focusing it then fails
// with BadMatch; the attribute query's round trip answers after the map.
unsigned long xid_of(GtkWidget* w) {
    GdkWindow* g = gtk_widget_get_window(w);
    if (!g || !GDK_IS_X11_WINDOW(g)) return 0;
    XWindowAttributes attrs{};
    gdk_x11_display_error_trap_push(gdk_window_get_display(g));
    const Status ok = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(g), GDK_WINDOW_XID(g), &attrs);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(g));
    return ok && attrs.map_state == IsViewable ? GDK_WINDOW_XID(g) : 0;
}

Result<View> look(const std::string& title) {
    return platform::gtk::call_on_gtk_thread<View>(
        [title]() -> Result<View> {
            View v;
            GtkWindow* dialog = nullptr;
            GList* all = gtk_window_list_toplevels();
            for (GList* i = all; i; i = i->next) {
                auto* w = GTK_WINDOW(i->data);
                const char* t = gtk_window_get_title(w);
                if (t && title == t && gtk_widget_get_mapped(GTK_WIDGET(w))) dialog = w;
            }
            for (GList* i = all; i; i = i->next) {
                auto* w = GTK_WINDOW(i->data);
                if (!gtk_widget_get_mapped(GTK_WIDGET(w))) continue;
                const char* t = gtk_window_get_title(w);
                v.windows += std::string(" [") + G_OBJECT_TYPE_NAME(w) + " \"" + (t ? t : "") + "\"" +
                             (gtk_window_get_window_type(w) == GTK_WINDOW_POPUP ? " popup" : "") +
                             (dialog && gtk_window_get_transient_for(w) == dialog ? " over the dialog" : "") +
                             (xid_of(GTK_WIDGET(w)) ? " viewable" : " not yet viewable") + "]";
            }
            if (dialog) {
                v.xid = xid_of(GTK_WIDGET(dialog));
                GtkWidget* focus = gtk_window_get_focus(dialog);
                if (focus && GTK_IS_ENTRY(focus)) {
                    v.entry_focused = true;
                    v.entry_text = gtk_entry_get_text(GTK_ENTRY(focus));
                }
                for (GList* i = all; i; i = i->next) {
                    auto* w = GTK_WINDOW(i->data);
                    if (GTK_IS_MESSAGE_DIALOG(w) && gtk_window_get_transient_for(w) == dialog) {
                        v.question_made = true;
                        if (gtk_widget_get_mapped(GTK_WIDGET(w))) v.question_xid = xid_of(GTK_WIDGET(w));
                    }
                    if (gtk_window_get_window_type(w) == GTK_WINDOW_POPUP &&
                        gtk_window_get_transient_for(w) == dialog && gtk_widget_get_mapped(GTK_WIDGET(w)))
                        v.popup_xid = xid_of(GTK_WIDGET(w));
                }
            }
            g_list_free(all);
            // The round trip puts every event the server has sent (a key an xdotool
            // that has exited pressed) into the queue; none pending means GTK has
            // handled them all.
            if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d)) {
                XSync(GDK_DISPLAY_XDISPLAY(d), False);
                v.drained = !gdk_events_pending();
            }
            return v;
        },
        5s);
}

// Polls the dialog until `ok` holds for what it shows. `last` keeps the latest
// view either way, so that a failure can say what was showing instead.
template <typename Pred>
std::optional<View> wait_for(const std::string& title, Pred ok, std::optional<View>* last = nullptr) {
    std::optional<View> seen;
    const auto held = wait_until(
        [&] {
            auto v = look(title);
            if (v && last) *last = *v;
            if (!v || !ok(*v)) return false;
            seen = *v;
            return true;
        },
        kPatience, title);
    return held ? seen : std::nullopt;
}

}  // namespace

bool DialogDriver::fail(std::string why) {
    error_ = title_ + ": " + std::move(why);
    return false;
}

bool DialogDriver::xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = run_process({args, {{"DISPLAY", display_}}, std::nullopt}, 15s);
    if (r.status != 0) return fail(args[1] + " failed: " + r.err);
    return true;
}

bool DialogDriver::focus() {
    auto v = wait_for(title_, [](const View& v) { return v.xid != 0; });
    if (!v) return fail("never mapped");
    return xdotool({"windowfocus", "--sync", std::to_string(v->xid)});
}

bool DialogDriver::keys(const std::vector<std::string>& names) {
    for (const auto& k : names)
        if (!xdotool({"key", "--clearmodifiers", k})) return false;
    return true;
}

bool DialogDriver::paste(const std::string& text) {
    if (!wait_for(title_, [](const View& v) { return v.entry_focused; })) return fail("no text entry got the focus");
    if (auto r = platform::set_clipboard_text(text); !r) return fail("clipboard: " + r.error().chain());
    if (!keys({"ctrl+a", "ctrl+v"})) return false;
    // The paste arrives through a selection request, after the key itself.
    auto v = wait_for(title_, [&](const View& v) { return v.entry_focused && v.entry_text.starts_with(text); });
    if (!v) return fail("the entry never showed the pasted text");
    return true;
}

bool DialogDriver::submit() {
    if (!keys({"Return"})) return false;
    // Pasting a name that matches a file makes GTK pop up its completion list, and
    // a Return that comes as the popup shows is lost: the dialog neither answers nor
    // asks, with the popup still up. The completion closes its popup on any Return
    // it handles, so a popup still up once GTK has handled every event means the key
    // went nowhere, and pressing it again is what a user would do.
    std::optional<View> last;
    bool again_failed = false;
    const bool settled = wait_for(
                             title_,
                             [&](const View& v) {
                                 if (v.xid == 0 || v.question_xid != 0) return true;
                                 if (v.popup_xid != 0 && v.drained && !v.question_made && !keys({"Return"}))
                                     again_failed = true;
                                 return again_failed;
                             },
                             &last)
                             .has_value();
    if (again_failed) return false;
    if (!settled) return fail("Return neither closed the dialog nor brought a question (" + describe(last) + ")");
    return true;
}

bool DialogDriver::confirm() {
    std::optional<View> last;
    auto v = wait_for(
        title_, [](const View& v) { return v.question_xid != 0; }, &last);
    if (!v) return fail("no question appeared over the dialog (" + describe(last) + ")");
    return xdotool({"windowfocus", "--sync", std::to_string(v->question_xid)}) && keys({"Return"});
}

}  // namespace zt::test
