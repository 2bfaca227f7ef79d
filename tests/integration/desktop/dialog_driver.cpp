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
};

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
            if (dialog) {
                v.xid = xid_of(GTK_WIDGET(dialog));
                GtkWidget* focus = gtk_window_get_focus(dialog);
                if (focus && GTK_IS_ENTRY(focus)) {
                    v.entry_focused = true;
                    v.entry_text = gtk_entry_get_text(GTK_ENTRY(focus));
                }
                for (GList* i = all; i; i = i->next) {
                    auto* w = GTK_WINDOW(i->data);
                    if (GTK_IS_MESSAGE_DIALOG(w) && gtk_window_get_transient_for(w) == dialog &&
                        gtk_widget_get_mapped(GTK_WIDGET(w)))
                        v.question_xid = xid_of(GTK_WIDGET(w));
                }
            }
            g_list_free(all);
            return v;
        },
        5s);
}

// Polls the dialog until `ok` holds for what it shows.
template <typename Pred>
std::optional<View> wait_for(const std::string& title, Pred ok) {
    std::optional<View> seen;
    const auto held = wait_until(
        [&] {
            auto v = look(title);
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

bool DialogDriver::confirm() {
    auto v = wait_for(title_, [](const View& v) { return v.question_xid != 0; });
    if (!v) return fail("no question appeared over the dialog");
    return xdotool({"windowfocus", "--sync", std::to_string(v->question_xid)}) && keys({"Return"});
}

}  // namespace zt::test
