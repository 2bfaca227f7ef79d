/*
 * Exports a fixed, flat tray menu on a D-Bus connection using the menu interface described in
 * kIntrospection. export_on builds an Impl holding its own reference to the bus, the items and the
 * click callback, and registers it at the given path with on_method and on_get_property as
 * handlers. Impl is the handlers' user data, so it must outlive the registration, which its
 * destructor undoes before releasing the node info and the bus. Replies are built from the item
 * list on each call; Event and EventGroup reply first and then run the callback with the item's
 * own id. The revision stays constant, and this code emits none of the declared signals.
 */
#include "platform/linux/dbus_menu.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace zt::platform {
namespace {

// Only interfaces[0] of this XML is registered, so this interface must stay first.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg type="u" name="revision"/>
   <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg type="i" name="id"/>
   <arg type="u" name="timestamp"/>
  </signal>
 </interface>
</node>)xml";

constexpr guint32 kRevision = 1;  // the menu never changes

}  // namespace

// Menu ids: 0 is the root, item i (0-based) is i + 1.
struct DbusMenu::Impl {
    // bus is a reference owned by Impl; object_id 0 means the object is not registered.
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object_id = 0;
    std::vector<TrayMenuItem> items;
    std::function<void(std::uint32_t)> clicked;

    ~Impl() {
        if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
        if (node != nullptr) g_dbus_node_info_unref(node);
        if (bus != nullptr) g_object_unref(bus);
    }

    // Valid ids run from 0 (the root) to items.size(). With 3 items, 0..3 are known; 4 and all
    // negatives are not.
    bool known(gint32 id) const { return id >= 0 && static_cast<std::size_t>(id) <= items.size(); }

    // An empty `names` asks for every property.
    GVariant* properties(gint32 id, const std::vector<std::string>& names) const {
        auto wanted = [&](std::string_view n) {
            if (names.empty()) return true;
            for (const auto& w : names) {
                if (w == n) return true;
            }
            return false;
        };
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        // The root reports only children-display, so the host opens its children as a submenu.
        // Items report label, enabled and visible, and visible is always true. The returned
        // dictionary is floating.
        if (id == 0) {
            if (wanted("children-display"))
                g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else {
            // Callers pass only known ids, and id 0 is handled above, so id - 1 is a valid index.
            const TrayMenuItem& item = items[static_cast<std::size_t>(id - 1)];
            if (wanted("label")) g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(item.text.c_str()));
            if (wanted("enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
            if (wanted("visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&b);
    }

    // Only the root has children. depth 0 returns the node alone; any other depth, including -1
    // for unlimited, adds every item. Items are then built with depth - 1 but always have empty
    // child arrays.
    GVariant* layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0) {
            for (gint32 child = 1; child <= static_cast<gint32>(items.size()); ++child) {
                g_variant_builder_add(&children, "v", layout(child, depth - 1, names));
            }
        }
        // The @ formats take the floating dictionary and child array into the new tuple.
        return g_variant_new("(i@a{sv}@av)", id, properties(id, names), g_variant_builder_end(&children));
    }

    void event(gint32 id, const gchar* name) {
        // id >= 1 excludes the root. Only clicked events reach the callback, and it receives
        // TrayMenuItem::id, not the menu position.
        if (id >= 1 && known(id) && std::string_view(name) == "clicked" && clicked) {
            clicked(items[static_cast<std::size_t>(id - 1)].id);
        }
    }

    // &s borrows strings inside the variant; each one is copied into a std::string before the
    // caller frees the variant.
    static std::vector<std::string> strings(GVariant* as) {
        std::vector<std::string> out;
        GVariantIter it;
        g_variant_iter_init(&it, as);
        const gchar* s = nullptr;
        while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
        return out;
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view m = method;
        if (m == "GetLayout") {
            gint32 parent = 0, depth = 0;
            GVariant* names = nullptr;
            g_variant_get(params, "(ii@as)", &parent, &depth, &names);
            const auto wanted = strings(names);
            g_variant_unref(names);
            // names is already released by this point, so the error path leaks nothing.
            if (!self->known(parent)) {
                g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                           "no such menu item");
                return;
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", kRevision, self->layout(parent, depth, wanted)));
        } else if (m == "GetGroupProperties") {
            GVariant *ids = nullptr, *names = nullptr;
            g_variant_get(params, "(@ai@as)", &ids, &names);
            const auto wanted = strings(names);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
            gsize n = 0;
            // The ids are read in place from the variant. Unknown ids are left out of the reply
            // without an error.
            const auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
            for (gsize i = 0; i < n; ++i) {
                if (self->known(list[i]))
                    g_variant_builder_add(&b, "(i@a{sv})", list[i], self->properties(list[i], wanted));
            }
            g_variant_unref(ids);
            g_variant_unref(names);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
        } else if (m == "GetProperty") {
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get(params, "(i&s)", &id, &name);
            // The dictionary is filtered to the one name requested. An unknown id or a property
            // the item lacks both give UnknownProperty.
            GVariant* props = self->known(id) ? self->properties(id, {name}) : nullptr;
            GVariant* value = props != nullptr ? g_variant_lookup_value(props, name, nullptr) : nullptr;
            // ref_sink followed by unref frees the floating dictionary. The looked-up value is its
            // own reference, dropped after the reply is built.
            if (props != nullptr) g_variant_unref(g_variant_ref_sink(props));
            if (value == nullptr) {
                g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty",
                                                           "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value)));
            g_variant_unref(value);
        } else if (m == "Event") {
            gint32 id = 0;
            const gchar* name = nullptr;
            // Passing nullptr for the v and u fields skips the event data and timestamp.
            g_variant_get(params, "(i&svu)", &id, &name, nullptr, nullptr);
            // Answer first: the pick may end the program, and the panel waits for the reply.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            self->event(id, name);
        } else if (m == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(params, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            // Event names are copied because the &s pointers live only as long as events, which is
            // freed before the callbacks run. As with Event, the reply goes out before any
            // callback.
            std::vector<std::pair<gint32, std::string>> todo;
            gint32 id = 0;
            const gchar* name = nullptr;
            while (g_variant_iter_next(events, "(i&svu)", &id, &name, nullptr, nullptr)) {
                if (self->known(id))
                    todo.emplace_back(id, name);
                else
                    g_variant_builder_add(&errors, "i", id);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            for (const auto& [i, n] : todo) self->event(i, n.c_str());
        } else if (m == "AboutToShow") {
            // The menu never changes, so no update is ever needed.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (m == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    // Returns fixed values for the four declared properties. Any other name sets a D-Bus
    // UnknownProperty error and returns nullptr.
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError** error, gpointer) {
        const std::string_view p = name;
        if (p == "Version") return g_variant_new_uint32(3);
        if (p == "TextDirection") return g_variant_new_string("ltr");
        if (p == "Status") return g_variant_new_string("normal");
        if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }
};

DbusMenu::DbusMenu(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DbusMenu::~DbusMenu() = default;

Result<std::unique_ptr<DbusMenu>> DbusMenu::export_on(GDBusConnection* bus, const std::string& path,
                                                      std::vector<TrayMenuItem> items,
                                                      std::function<void(std::uint32_t)> clicked) {
    auto impl = std::make_unique<Impl>();
    // Impl takes its own reference, so the caller may drop its reference to the bus.
    impl->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    impl->items = std::move(items);
    impl->clicked = std::move(clicked);
    impl->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // static because GDBus keeps the vtable pointer. The user data has no free function, so
    // DbusMenu, through impl_, keeps Impl alive until the destructor unregisters it.
    static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_get_property, nullptr, {}};
    GError* error = nullptr;
    impl->object_id = g_dbus_connection_register_object(bus, path.c_str(), impl->node->interfaces[0], &vtable,
                                                        impl.get(), nullptr, &error);
    // On failure impl is destroyed here: object_id is 0, so only the node info and the bus
    // reference are released.
    if (impl->object_id == 0) {
        Error e(fmt::format("export the tray menu: {}", error ? error->message : "unknown error"));
        g_clear_error(&error);
        return std::unexpected(std::move(e));
    }
    return std::unique_ptr<DbusMenu>(new DbusMenu(std::move(impl)));
}

}  // namespace zt::platform
