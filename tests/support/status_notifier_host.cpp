/*
 * Plays the watcher and host side of the tray protocol on a private D-Bus connection served by its
 * own GLib main loop thread. run() connects, exports the watcher object, subscribes to item
 * signals and NameOwnerChanged, claims the names and then reports through ready_ and setup_error_,
 * which the constructor waits for. The callbacks in SniHostCallbacks run on that thread and update
 * item_, item_gone_ and signals_ under mutex_, notifying changed_, on which the wait_for_* methods
 * block. read_item, read_menu, click and call make synchronous calls on bus_ from the caller's
 * thread.
 */
#include "support/status_notifier_host.h"

#include <gio/gio.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace zt::test {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Timeout for every synchronous call made here; a peer that does not answer within it makes the
// method return its failure value.
constexpr int kCallTimeoutMs = 3000;

// Only this interface's methods and properties are served; the vtable has no setter, so every
// property is read-only.
constexpr const char* kWatcherXml = R"(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>)";

std::string str(GVariant* v) {
    // Null or non-string values read as an empty string, so a mistyped property looks absent.
    return v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
}

std::vector<SniPixmap> read_pixmaps(GVariant* v) {
    std::vector<SniPixmap> out;
    // Any other type, or a null value, gives an empty list rather than an error.
    if (v == nullptr || !g_variant_is_of_type(v, G_VARIANT_TYPE("a(iiay)"))) return out;
    GVariantIter it;
    g_variant_iter_init(&it, v);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
        gsize n = 0;
        // Element size 1 gives the byte count in n; the bytes are copied before the @ay reference
        // is dropped.
        const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
        out.push_back({w, h, std::vector<std::uint8_t>(data, data + n)});
        g_variant_unref(bytes);
    }
    return out;
}

bool flag(GVariant* props, const char* name, bool fallback) {
    gboolean b = fallback;
    // g_variant_lookup leaves b untouched when the key is absent, so a missing entry keeps the
    // fallback.
    g_variant_lookup(props, name, "b", &b);
    return b != FALSE;
}

// Flattens a GetLayout tree depth-first, parents before their children; the root node is only a
// container and is left out. Example: a root holding File(1), which holds Open(2), and Quit(3)
// yields entries 1, 2, 3.
void walk_menu(GVariant* node, std::vector<SniMenuEntry>& out, bool root) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    if (!root) {
        SniMenuEntry e;
        e.id = id;
        const char* label = nullptr;
        if (g_variant_lookup(props, "label", "&s", &label)) e.label = label;
        e.enabled = flag(props, "enabled", true);
        e.visible = flag(props, "visible", true);
        out.push_back(e);
    }
    GVariantIter it;
    g_variant_iter_init(&it, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&it, "v", &child)) {
        walk_menu(child, out, false);
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
}

}  // namespace

struct SniHostCallbacks {
    static void method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* host = static_cast<StatusNotifierHost*>(data);
        const std::string m = name;
        // Example: a service ":1.42" is recorded as bus name ":1.42" with path
        // "/StatusNotifierItem"; a service "/tray/item" sent by ":1.7" gives ":1.7" with that
        // path.
        if (m == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            // Some libraries register an object path; the item then lives at the caller.
            StatusNotifierHost::Registration r = service[0] == '/'
                                                     ? StatusNotifierHost::Registration{sender, service}
                                                     : StatusNotifierHost::Registration{service, "/StatusNotifierItem"};
            {
                std::lock_guard lock(host->mutex_);
                // Each registration replaces the previous one: only the latest item is tracked,
                // and clearing item_gone_ lets a restarted item be waited for again.
                host->item_ = r;
                host->item_gone_ = false;
            }
            host->changed_.notify_all();
            // The caller is answered before StatusNotifierItemRegistered goes out, carrying bus
            // name and path joined, e.g. ":1.42/StatusNotifierItem".
            g_dbus_method_invocation_return_value(invocation, nullptr);
            const std::string key = r.bus_name + r.path;
            g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", kWatcher,
                                          "StatusNotifierItemRegistered", g_variant_new("(s)", key.c_str()), nullptr);
        } else if (m == "RegisterStatusNotifierHost") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", name);
        }
    }

    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer data) {
        auto* host = static_cast<StatusNotifierHost*>(data);
        const std::string p = name;
        // Lists the tracked item in the same joined form, and nothing once its owner has gone.
        if (p == "RegisteredStatusNotifierItems") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            std::lock_guard lock(host->mutex_);
            if (host->item_ && !host->item_gone_) {
                const std::string key = host->item_->bus_name + host->item_->path;
                g_variant_builder_add(&b, "s", key.c_str());
            }
            return g_variant_builder_end(&b);
        }
        if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (p == "ProtocolVersion") return g_variant_new_int32(0);
        return nullptr;
    }

    // Counts signals by member name from any sender on the item interface, so a second item's
    // signals add to the same counters.
    static void item_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                            gpointer data) {
        auto* host = static_cast<StatusNotifierHost*>(data);
        {
            std::lock_guard lock(host->mutex_);
            ++host->signals_[name];
        }
        host->changed_.notify_all();
    }

    static void owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* params, gpointer data) {
        auto* host = static_cast<StatusNotifierHost*>(data);
        const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
        {
            std::lock_guard lock(host->mutex_);
            // Only the tracked bus name losing its owner (an empty new owner) counts; names
            // gaining an owner and unrelated names are ignored.
            if (!host->item_ || host->item_->bus_name != name || new_owner[0] != '\0') return;
            host->item_gone_ = true;
        }
        host->changed_.notify_all();
    }
};

StatusNotifierHost::StatusNotifierHost() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) throw std::runtime_error("no session bus");
    address_ = address;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // Blocks until run() calls finish_setup, whether setup worked or not.
    changed_.wait(lock, [&] { return ready_; });
    if (!setup_error_.empty()) {
        // On failure run() returns without entering the loop, so the join finishes once its
        // cleanup is done; only then are the loop and context freed.
        lock.unlock();
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        throw std::runtime_error(setup_error_);
    }
}

StatusNotifierHost::~StatusNotifierHost() {
    // g_main_loop_quit may be called from another thread; run() then tears down the bus on its own
    // thread, which join waits for before the loop and context are freed.
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void StatusNotifierHost::run() {
    // Making context_ the thread default binds the new connection's object, signal and method
    // callbacks to this thread's loop.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    auto finish_setup = [&](std::string problem) {
        std::lock_guard lock(mutex_);
        setup_error_ = std::move(problem);
        ready_ = true;
        changed_.notify_all();
    };
    bus_ = g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, &error);
    if (bus_ == nullptr) {
        finish_setup(std::string("connect to the bus: ") + (error ? error->message : "?"));
        g_clear_error(&error);
        g_main_context_pop_thread_default(context_);
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // Static because GDBus keeps the vtable pointer for as long as the object stays registered.
    static const GDBusInterfaceVTable vtable = {&SniHostCallbacks::method, &SniHostCallbacks::property, nullptr, {}};
    const guint object = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                           this, nullptr, nullptr);
    const guint signals =
        g_dbus_connection_signal_subscribe(bus_, nullptr, kItemInterface, nullptr, nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &SniHostCallbacks::item_signal, this, nullptr);
    const guint owners = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &SniHostCallbacks::owner_changed, this, nullptr);
    std::string problem;
    // Claims the watcher name and a per-process host name; RequestName flag 4 asks not to be
    // queued, and a reply of 1 means this connection became the primary owner. A failed call
    // leaves reply at 0, so either failure sets problem, and the later one wins.
    for (const std::string& name :
         {std::string(kWatcher), "org.kde.StatusNotifierHost-" + std::to_string(::getpid())}) {
        GVariant* r =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        guint32 reply = 0;
        if (r != nullptr) {
            g_variant_get(r, "(u)", &reply);
            g_variant_unref(r);
        }
        g_clear_error(&error);
        if (reply != 1) problem = "cannot own " + name;
    }
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", kWatcher, "StatusNotifierHostRegistered",
                                  nullptr, nullptr);
    finish_setup(problem);
    // With a problem the loop never runs and the cleanup below follows at once.
    if (problem.empty()) g_main_loop_run(loop_);

    // Teardown runs on this thread after the loop stops, undoing setup in reverse.
    g_dbus_connection_signal_unsubscribe(bus_, owners);
    g_dbus_connection_signal_unsubscribe(bus_, signals);
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
}

bool StatusNotifierHost::wait_for_item(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // True once any item has registered; it stays true after the item goes, since item_ is never
    // cleared.
    return changed_.wait_for(lock, timeout, [&] { return item_.has_value(); });
}

bool StatusNotifierHost::wait_for_item_gone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A new registration resets item_gone_, so this then waits for the newer item's owner to
    // leave.
    return changed_.wait_for(lock, timeout, [&] { return item_gone_; });
}

std::optional<StatusNotifierHost::Registration> StatusNotifierHost::item() {
    std::lock_guard lock(mutex_);
    return item_;
}

// Reads all item properties with one Properties.GetAll call to the registered bus name and path;
// no item or any failed call, a timeout included, gives nullopt. Every key goes into properties,
// parsed or not, and values of an unexpected type leave the default.
std::optional<SniItem> StatusNotifierHost::read_item() {
    const auto r = item();
    if (!r) return std::nullopt;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, r->bus_name.c_str(), r->path.c_str(), "org.freedesktop.DBus.Properties",
                                    "GetAll", g_variant_new("(s)", kItemInterface), G_VARIANT_TYPE("(a{sv})"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return std::nullopt;
    GVariant* props = g_variant_get_child_value(reply, 0);
    SniItem item;
    GVariantIter it;
    g_variant_iter_init(&it, props);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        const std::string k = key;
        item.properties.insert(k);
        if (k == "Id")
            item.id = str(value);
        else if (k == "Category")
            item.category = str(value);
        else if (k == "Title")
            item.title = str(value);
        else if (k == "Status")
            item.status = str(value);
        else if (k == "IconName")
            item.icon_name = str(value);
        else if (k == "IconThemePath")
            item.icon_theme_path = str(value);
        else if (k == "IconPixmap")
            item.icon_pixmap = read_pixmaps(value);
        else if (k == "ItemIsMenu" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            item.item_is_menu = g_variant_get_boolean(value);
        else if (k == "Menu" && g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
            item.menu = g_variant_get_string(value, nullptr);
        else if (k == "ToolTip" && g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
            const gchar *title = nullptr, *text = nullptr;
            // The tooltip's icon name and pixmaps are skipped by passing null for them.
            g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
            item.tooltip_title = title;
            item.tooltip_text = text;
        }
        g_variant_unref(value);
    }
    g_variant_unref(props);
    g_variant_unref(reply);
    return item;
}

// Needs the Menu path from the item's properties, so an item without one yields no entries;
// AboutToShow is sent for the root id 0 with its reply ignored, then GetLayout asks for the whole
// tree (depth -1) with every property (empty name list).
std::vector<SniMenuEntry> StatusNotifierHost::read_menu() {
    std::vector<SniMenuEntry> entries;
    const auto r = item();
    const auto it = read_item();
    if (!r || !it || it->menu.empty()) return entries;
    // Panels announce an opening menu first; an item may fill it in then.
    GVariant* shown = g_dbus_connection_call_sync(bus_, r->bus_name.c_str(), it->menu.c_str(), kMenuInterface,
                                                  "AboutToShow", g_variant_new("(i)", 0), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (shown != nullptr) g_variant_unref(shown);
    const gchar* no_names[] = {nullptr};
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, r->bus_name.c_str(), it->menu.c_str(), kMenuInterface, "GetLayout",
                                    g_variant_new("(ii^as)", 0, -1, no_names), G_VARIANT_TYPE("(u(ia{sv}av))"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return entries;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    walk_menu(layout, entries, true);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

// Reads the menu afresh and clicks the first entry whose label matches exactly, even if it is
// disabled or hidden; the event carries int32 0 as data and the current time in seconds.
bool StatusNotifierHost::click(const std::string& label) {
    const auto r = item();
    const auto it = read_item();
    if (!r || !it) return false;
    for (const auto& entry : read_menu()) {
        if (entry.label != label) continue;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, r->bus_name.c_str(), it->menu.c_str(), kMenuInterface, "Event",
            g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), guint32(std::time(nullptr))), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        return true;
    }
    return false;
}

// Any method name is sent with the position (10, 10); it succeeds only when the item replies
// within the timeout.
bool StatusNotifierHost::call(const std::string& method) {
    const auto r = item();
    if (!r) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus_, r->bus_name.c_str(), r->path.c_str(), kItemInterface,
                                                  method.c_str(), g_variant_new("(ii)", 10, 10), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

int StatusNotifierHost::signals(const std::string& name) {
    std::lock_guard lock(mutex_);
    // operator[] inserts a zero count for a name not seen yet.
    return signals_[name];
}

bool StatusNotifierHost::wait_for_signals(const std::string& name, int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Counts run from construction, so count is a total: a count of 2 after one signal waits for
    // one more.
    return changed_.wait_for(lock, timeout, [&] { return signals_[name] >= count; });
}

}  // namespace zt::test
