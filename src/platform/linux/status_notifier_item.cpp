/*
 * Puts a tray item on the session bus. create() stores the first picture, connects, exports an
 * object at /StatusNotifierItem from the introspection XML and a menu at /MenuBar, takes a
 * per-process well-known name, and then watches for the watcher so it can register that name
 * whenever the watcher appears. Impl holds all shared state: property() answers every property
 * read from the stored title, tooltip and picture, and set_picture()/set_tooltip() change that
 * state and emit a signal so hosts read it again. Hosts' method calls reach the callbacks through
 * on_method, and Impl's destructor undoes the setup steps, the watch first and the picture folder
 * last.
 */
#include "platform/linux/status_notifier_item.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <system_error>
#include <utility>
#include <vector>

#include "common/logging.h"
#include "platform/linux/dbus_menu.h"

namespace zt::platform {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::platform::tray";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// Parsed in create(), which registers only interfaces[0], so this single interface is what hosts
// see. Every property is read-only, so the vtable has no setter; the methods' x, y, delta and
// orientation arguments are accepted but never read.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// ARGB32 in network byte order, as the item's pixmaps are defined.
std::vector<std::uint8_t> argb_of(const Image& p) {
    // The output has the input's size, and each whole 4-byte pixel R,G,B,A is rewritten as
    // A,R,G,B; for example {10,20,30,255} becomes {255,10,20,30}.
    std::vector<std::uint8_t> out(p.rgba.size());
    for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
        out[i] = p.rgba[i + 3];
        out[i + 1] = p.rgba[i];
        out[i + 2] = p.rgba[i + 1];
        out[i + 3] = p.rgba[i + 2];
    }
    return out;
}

// An empty argb gives an empty array, which is how the overlay, attention and tooltip pictures say
// there is none; otherwise the array holds one (width, height, bytes) entry.
GVariant* pixmaps(const std::vector<std::uint8_t>& argb, int width, int height) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!argb.empty()) {
        // g_variant_new_fixed_array copies the bytes into the new variant, so argb only has to
        // live for this call.
        g_variant_builder_add(&b, "(ii@ay)", width, height,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_builder_end(&b);
}

// The pictures' folder in the user's runtime folder (private to the user, gone at
// log-out), not the shared /tmp.
std::filesystem::path make_icon_dir() {
    const std::string pattern =
        (std::filesystem::path(g_get_user_runtime_dir()) / "zorvik-tavolin-tray-XXXXXX").string();
    // g_mkdtemp_full rewrites the trailing XXXXXX in place, so the pattern is copied into a
    // writable, NUL-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // Mode 0700 keeps the folder to its owner. On failure the empty path tells create() to offer
    // pixels only.
    if (g_mkdtemp_full(buf.data(), 0700) == nullptr) return {};
    return buf.data();
}

}  // namespace

// Owns every bus resource of one item and is the user data of the object registration, the name
// watch and the menu callback, so it must outlive all three; its destructor ends them before its
// fields go.
struct StatusNotifierItem::Impl {
    StatusNotifierCallbacks callbacks;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    // Zero means nothing is registered, and the destructor checks that before unregistering.
    guint object_id = 0;
    guint watch_id = 0;
    // Stays empty until RequestName made this process the primary owner; only then does the
    // destructor release the name.
    std::string bus_name;
    std::unique_ptr<DbusMenu> menu;

    std::string title;
    std::string tooltip;
    int picture_width = 0, picture_height = 0;
    std::vector<std::uint8_t> picture_argb;
    // Empty when no folder could be made. In that case no PNG is written and IconThemePath is an
    // empty string.
    std::filesystem::path icon_dir;
    std::string icon_name;
    // Counts saved pictures so that each file name is new.
    int picture_serial = 0;

    ~Impl() {
        // The watch goes first so on_watcher_appeared can no longer run with this Impl, then the
        // object so hosts' calls stop reaching it.
        if (watch_id != 0) g_bus_unwatch_name(watch_id);
        if (bus != nullptr && object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
        // The release is synchronous with a one-second limit; the reply and any error are dropped.
        if (bus != nullptr && !bus_name.empty()) {
            // Leaving the name tells the watcher the item is gone.
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
            if (r != nullptr) g_variant_unref(r);
        }
        // The menu is exported on bus, so it goes before the connection reference is dropped.
        menu.reset();
        if (node != nullptr) g_dbus_node_info_unref(node);
        if (bus != nullptr) g_object_unref(bus);
        if (!icon_dir.empty()) {
            std::error_code ec;
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::filesystem::remove_all(icon_dir, ec);
        }
    }

    void emit(const char* signal, GVariant* params = nullptr) {
        // A null destination broadcasts the signal; params is null for the argument-less New*
        // signals.
        g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, params, nullptr);
    }

    // Builds a fresh value on each read, so hosts see the current fields. Returns nullptr for an
    // unknown name, which on_get_property turns into an UnknownProperty error.
    GVariant* property(const std::string& name) const {
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string("zorvik-tavolin");
        if (name == "Title") return g_variant_new_string(title.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconThemePath") return g_variant_new_string(icon_dir.c_str());
        if (name == "IconName") return g_variant_new_string(icon_name.c_str());
        if (name == "IconPixmap") return pixmaps(picture_argb, picture_width, picture_height);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps({}, 0, 0);
        if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
            return g_variant_new_string("");
        if (name == "ToolTip") {
            // The tooltip text goes in the third field, and the icon name, picture and last field
            // stay empty.
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}, 0, 0), tooltip.c_str(), "");
        }
        // Not a menu-only item: a left click is Activate, which shows the window.
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    void register_with_watcher() {
        // The call is asynchronous with a five-second limit, so the caller does not wait on the
        // watcher; the outcome reaches only on_registered.
        g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                               &Impl::on_registered, nullptr);
    }

    // Only logs a refusal; nothing retries until the watcher appears again.
    static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (r != nullptr) g_variant_unref(r);
        if (error != nullptr) {
            log::warn(kLog, "The StatusNotifier watcher refused the tray item", {{"error", error->message}});
            g_error_free(error);
        }
    }

    // Every method, ContextMenu and Scroll included, gets an empty reply. Only Activate and
    // SecondaryActivate do anything, and the click position is not read.
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string m = method;
        // Hosts that only open the menu still offer a middle click (SecondaryActivate).
        if ((m == "Activate" || m == "SecondaryActivate") && self->callbacks.activate) self->callbacks.activate();
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError** error, gpointer data) {
        GVariant* v = static_cast<Impl*>(data)->property(name);
        if (v == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return v;
    }

    // The watcher may come later than we do, or restart: register every time it appears.
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<Impl*>(data)->register_with_watcher();
    }

    // The pixels are stored first, so IconPixmap follows every call even when the PNG cannot be
    // written. With no folder, the call ends there with success.
    Result<void> store_picture(const Image& p) {
        picture_width = static_cast<int>(p.width);
        picture_height = static_cast<int>(p.height);
        picture_argb = argb_of(p);
        if (icon_dir.empty()) return {};
        GBytes* bytes = g_bytes_new(p.rgba.data(), p.rgba.size());
        // Reads rgba as width × height rows packed with stride width × 4; a 22×22 picture, for
        // example, gives stride 88 and 1936 bytes.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, picture_width, picture_height,
                                                      picture_width * 4);
        g_bytes_unref(bytes);
        if (pixbuf == nullptr) return fail("cannot make the tray picture");
        // Hosts cache pictures by name: every change gets a new file, the old one goes.
        const std::string name = fmt::format("zorvik-tavolin-{}", ++picture_serial);
        GError* error = nullptr;
        const bool saved = gdk_pixbuf_save(pixbuf, (icon_dir / (name + ".png")).c_str(), "png", &error, nullptr);
        g_object_unref(pixbuf);
        if (!saved) {
            Error e = Error(fmt::format("save the tray picture: {}", error ? error->message : "unknown error"));
            g_clear_error(&error);
            return std::unexpected(std::move(e));
        }
        // The old file is removed only after the new one is saved, so a failed save leaves
        // icon_name naming a file that still exists. After pictures 1 and 2, for example, only
        // zorvik-tavolin-2.png remains.
        if (!icon_name.empty()) ::unlink((icon_dir / (icon_name + ".png")).c_str());
        icon_name = name;
        return {};
    }
};

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifierItem::~StatusNotifierItem() = default;

// Makes one NameHasOwner call with a one-second limit; any failure, from connecting to reading the
// reply, counts as no watcher.
bool StatusNotifierItem::watcher_present() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    bool present = false;
    if (reply != nullptr) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        present = owned != FALSE;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return present;
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(const TrayIconOptions& options,
                                                                       StatusNotifierCallbacks callbacks) {
    // The picture state is set first because property() can be asked as soon as the object is
    // registered. The object and menu are exported before the name is taken, so a host that finds
    // the name finds them. On each early return, impl's destructor undoes whatever was already
    // done.
    auto impl = std::make_unique<Impl>();
    impl->callbacks = std::move(callbacks);
    impl->title = options.title;
    impl->tooltip = options.tooltip;
    impl->icon_dir = make_icon_dir();
    if (impl->icon_dir.empty()) log::warn(kLog, "No folder for the tray picture files; the item offers only pixels");
    if (auto stored = impl->store_picture(options.picture); !stored) {
        // The pixels still reach the host; only file-loading hosts miss the picture.
        log::warn(kLog, "Cannot write the tray picture file", {{"error", stored.error().chain()}});
    }

    GError* error = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (impl->bus == nullptr) {
        Error e(fmt::format("connect to the session bus: {}", error ? error->message : "unknown error"));
        g_clear_error(&error);
        return std::unexpected(std::move(e));
    }
    impl->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Static because the registration keeps this pointer.
    static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_get_property, nullptr, {}};
    // impl.get() becomes the user data of on_method and on_get_property; the destructor
    // unregisters before Impl is freed.
    impl->object_id = g_dbus_connection_register_object(impl->bus, kItemPath, impl->node->interfaces[0], &vtable,
                                                        impl.get(), nullptr, &error);
    if (impl->object_id == 0) {
        Error e(fmt::format("export the tray item: {}", error ? error->message : "unknown error"));
        g_clear_error(&error);
        return std::unexpected(std::move(e));
    }
    // The lambda keeps a raw Impl pointer. Impl's destructor resets menu before the other fields
    // go, so the pointer is valid for every pick.
    auto menu = DbusMenu::export_on(impl->bus, kMenuPath, options.menu, [self = impl.get()](std::uint32_t id) {
        if (self->callbacks.menu_pick) self->callbacks.menu_pick(id);
    });
    if (!menu) return std::unexpected(menu.error());
    impl->menu = std::move(*menu);

    // The item's well-known name, as the protocol suggests: hosts find it by name.
    const std::string name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
    GVariant* owned =
        g_dbus_connection_call_sync(impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (owned == nullptr) {
        Error e(fmt::format("own the tray item's bus name: {}", error ? error->message : "unknown error"));
        g_clear_error(&error);
        return std::unexpected(std::move(e));
    }
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    // Any other reply leaves bus_name empty, so the destructor does not release a name this
    // process never owned.
    if (reply != 1 /* primary owner */) return fail(fmt::format("the bus name {} is taken", name));
    impl->bus_name = name;

    // GIO calls on_watcher_appeared when the name gains an owner, also when it already has one at
    // the start, so no separate first registration is needed.
    impl->watch_id = g_bus_watch_name_on_connection(impl->bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    &Impl::on_watcher_appeared, nullptr, impl.get(), nullptr);
    // Uses plain new because the constructor is private.
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

Result<void> StatusNotifierItem::set_picture(const Image& picture) {
    auto stored = impl_->store_picture(picture);
    // NewIcon is emitted even when the file failed, since IconPixmap has changed anyway.
    impl_->emit("NewIcon");
    return stored;
}

void StatusNotifierItem::set_tooltip(const std::string& tooltip) {
    impl_->tooltip = tooltip;
    impl_->emit("NewToolTip");
}

}  // namespace zt::platform
