// The tray icon on the GTK thread. Under a StatusNotifier host (most desktops) it is a
// StatusNotifierItem of our own on the session bus with a dbusmenu menu; without one
// (plain X tray docks such as trayer) it is an XEmbed GtkStatusIcon.
//
// Our own item rather than an AppIndicator library: those export neither a ToolTip nor
// an IconPixmap, and give a left click (Activate) nothing to do.
#include "platform/api/tray.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "common/logging.h"
#include "common/shared_queue.h"
#include "platform/api/hotkeys.h"
#include "platform/linux/gtk_thread.h"
#include "platform/linux/status_notifier_item.h"
#include "platform/linux/gtk_library.h"

namespace zt::platform {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::platform::tray";
constexpr auto kGtkTimeout = std::chrono::seconds(5);

// These queues are shared by both back ends. They are filled on the GTK thread and drained by the
// poll_tray_* functions, and each push is followed by wake_input_waiters().
SharedQueue<std::uint32_t>& menu_events() {
    static SharedQueue<std::uint32_t> q;
    return q;
}
SharedQueue<TrayIconEvent>& icon_events() {
    static SharedQueue<TrayIconEvent> q;
    return q;
}

// A 16×16 picture, for example, needs exactly 1024 bytes; the product is taken in size_t.
bool usable(const Image& p) {
    return p.width > 0 && p.height > 0 && p.rgba.size() == std::size_t{p.width} * p.height * 4;
}

// A copy the pixbuf owns, so the caller's vector may go.
GdkPixbuf* make_pixbuf(const Image& p) {
    GBytes* bytes = g_bytes_new(p.rgba.data(), p.rgba.size());
    const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// The item id arrives in the user-data pointer, put there by GUINT_TO_POINTER in build_menu.
void on_item_activate(GtkMenuItem*, gpointer id) {
    menu_events().push(static_cast<std::uint32_t>(GPOINTER_TO_UINT(id)));
    wake_input_waiters();
}

// Disabled entries are still added, shown greyed. The ref_sink makes the caller own the floating
// menu, which TrayWidgets' destructor destroys and then unrefs.
GtkWidget* build_menu(const std::vector<TrayMenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& item : items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), GUINT_TO_POINTER(item.id));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);
    return menu;
}

// Everything here is touched on the GTK thread only.
struct TrayWidgets {
    GtkWidget* menu = nullptr;
    GtkStatusIcon* status_icon = nullptr;  // XEmbed
    std::unique_ptr<StatusNotifierItem> item;

    // Only one of status_icon and item is set, depending on the back end. The icon is hidden
    // before its reference is dropped.
    ~TrayWidgets() {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (status_icon != nullptr) {
            gtk_status_icon_set_visible(status_icon, FALSE);
            g_object_unref(status_icon);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        item.reset();
        if (menu != nullptr) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
    }

    // A pixbuf is made even when only the item exists, so a bad picture fails before either back
    // end changes. Only the item's result is returned.
    Result<void> set_picture(const Image& picture) {
        GdkPixbuf* pixbuf = make_pixbuf(picture);
        if (pixbuf == nullptr) return fail("cannot make the tray picture");
        Result<void> result;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (status_icon != nullptr) gtk_status_icon_set_from_pixbuf(status_icon, pixbuf);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (item != nullptr) result = item->set_picture(picture);
        g_object_unref(pixbuf);
        return result;
    }

    void set_tooltip(const std::string& tooltip) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (status_icon != nullptr) gtk_status_icon_set_tooltip_text(status_icon, tooltip.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (item != nullptr) item->set_tooltip(tooltip);
    }
};

gboolean on_status_icon_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* widgets = static_cast<TrayWidgets*>(data);
    // GDK button 1 maps to Left and 2 to Middle; anything else, such as 3 or 8, maps to Right.
    const MouseButton button = event->button == 1   ? MouseButton::Left
                               : event->button == 2 ? MouseButton::Middle
                                                    : MouseButton::Right;
    // GTK sends a plain press for each click before the double press, so a double click yields
    // Click, Click, DoubleClick.
    if (event->type == GDK_2BUTTON_PRESS) {
        icon_events().push({ClickKind::DoubleClick, button});
        wake_input_waiters();
        return TRUE;
    }
    // Other kinds, such as a triple press, are left to other handlers.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    icon_events().push({ClickKind::Click, button});
    wake_input_waiters();
    // Left and right clicks open the menu at the pointer; a middle click only reports the click.
    if (button != MouseButton::Middle) {
        gtk_menu_popup_at_pointer(GTK_MENU(widgets->menu), reinterpret_cast<GdkEvent*>(event));
    }
    return TRUE;
}

Result<void> build_status_icon(TrayWidgets& w, const TrayIconOptions& options) {
    GdkPixbuf* pixbuf = make_pixbuf(options.picture);
    if (pixbuf == nullptr) return fail("cannot make the tray picture");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    w.status_icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_title(w.status_icon, options.title.c_str());
    gtk_status_icon_set_name(w.status_icon, options.title.c_str());
    gtk_status_icon_set_tooltip_text(w.status_icon, options.tooltip.c_str());
    // &w stays valid while status_icon exists, since TrayWidgets unrefs the icon in its
    // destructor.
    g_signal_connect(w.status_icon, "button-press-event", G_CALLBACK(on_status_icon_button), &w);
    gtk_status_icon_set_visible(w.status_icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
}

// Hosts' Activate and SecondaryActivate both arrive as a left Click; this back end never reports a
// double click.
Result<void> build_status_notifier_item(TrayWidgets& w, const TrayIconOptions& options) {
    auto item =
        StatusNotifierItem::create(options, {
                                                .menu_pick =
                                                    [](std::uint32_t id) {
                                                        menu_events().push(id);
                                                        wake_input_waiters();
                                                    },
                                                .activate =
                                                    [] {
                                                        icon_events().push({ClickKind::Click, MouseButton::Left});
                                                        wake_input_waiters();
                                                    },
                                            });
    if (!item) return std::unexpected(item.error());
    w.item = std::move(*item);
    return {};
}

class GtkTrayIcon final : public TrayIcon {
public:
    explicit GtkTrayIcon(std::shared_ptr<TrayWidgets> widgets) : widgets_(std::move(widgets)) {}
    ~GtkTrayIcon() override {
        // The widgets go on the GTK thread, whenever it gets to them.
        gtk::run_on_gtk_thread([w = std::move(widgets_)]() mutable { w.reset(); });
    }

    Result<void> set_picture(Image picture) override {
        // Checked here so a bad picture fails without a trip to the GTK thread; the lambda's copy
        // of widgets_ keeps them alive for the call.
        if (!usable(picture)) return fail("the tray picture is empty or the wrong size");
        return gtk::call_on_gtk_thread<void>([w = widgets_, p = std::move(picture)] { return w->set_picture(p); },
                                             kGtkTimeout);
    }

    Result<void> set_tooltip(std::string tooltip) override {
        return gtk::call_on_gtk_thread<void>(
            [w = widgets_, t = std::move(tooltip)]() -> Result<void> {
                w->set_tooltip(t);
                return {};
            },
            kGtkTimeout);
    }

private:
    std::shared_ptr<TrayWidgets> widgets_;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconOptions options) {
    if (!usable(options.picture)) return fail("the tray picture is empty or the wrong size");
    auto widgets = gtk::call_on_gtk_thread<std::shared_ptr<TrayWidgets>>(
        [options = std::move(options)]() -> Result<std::shared_ptr<TrayWidgets>> {
            auto w = std::make_shared<TrayWidgets>();
            // The back end is chosen once, on the GTK thread. The GTK menu is built only for
            // XEmbed, since the item exports its own menu through DbusMenu.
            const bool host = StatusNotifierItem::watcher_present();
            log::info(kLog, "Creating the tray icon", {{"kind", host ? "statusnotifier" : "xembed"}});
            if (!host) w->menu = build_menu(options.menu);
            auto built = host ? build_status_notifier_item(*w, options) : build_status_icon(*w, options);
            if (!built) return std::unexpected(built.error());
            return w;
        },
        kGtkTimeout);
    if (!widgets) return std::unexpected(std::move(widgets.error()).context("create the tray icon"));
    return std::make_unique<GtkTrayIcon>(std::move(*widgets));
}

// Each call drains its queue, so every event is returned once.
std::vector<std::uint32_t> poll_tray_menu_events() { return menu_events().take_all(); }
std::vector<TrayIconEvent> poll_tray_icon_events() { return icon_events().take_all(); }

}  // namespace zt::platform
