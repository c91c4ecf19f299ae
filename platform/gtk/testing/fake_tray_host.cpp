/*
 * Plays the desktop's side of the tray protocol on the session bus, so that tests can find and
 * operate an application's tray item without a real panel. start exports the watcher object and
 * claims its name; items that register then land in State, under a mutex, where wait_for_item
 * looks for them. With the Item it returns, the other calls go straight to the application over
 * D-Bus to read properties, list the menu or send clicks. GDBus runs the watcher's handlers in the
 * main context that was the thread's default during start, so that context must be iterated while
 * a test waits.
 */
#include "platform/gtk/testing/fake_tray_host.hpp"

#include <gio/gio.h>

#include "platform/gtk/gtk_handles.hpp"

#include <chrono>
#include <mutex>
#include <thread>

namespace quorvin::platform::gtk::testing {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr int call_timeout_ms = 5000;

// GDBus checks incoming calls against this description before they reach the handlers. A method
// with other argument types or an undeclared property is answered with an error, and the handlers
// rely on that.
constexpr const char* watcher_xml = R"(<node>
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

// Covers a call that failed without filling in its error slot.
std::string error_text(const ErrorSlot& error) { return error ? error.message() : "unknown error"; }

}  // namespace

// GDBus holds the plain address of this object as handler data, so it must stay put and outlive
// the registration.
struct FakeTrayHost::State {
  ObjectRef<GDBusConnection> connection;
  guint registration = 0;
  // Guards items alone: the watcher's handlers and the test's calls may touch the list from
  // different threads.
  mutable std::mutex mutex;
  std::vector<Item> items;

  // Blocks until the peer replies or 5000 ms pass. The call consumes a floating parameters value,
  // so the same one cannot be sent twice. Errors begin with the method name and keep the D-Bus
  // text, which entries searches to decide on a retry.
  Result<GVariantPtr> call(const Item& item, const char* path, const char* interface, const char* method,
                           GVariant* parameters) {
    ErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(connection.get(), item.bus_name.c_str(), path, interface, method,
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
                                                  nullptr, error.out()));
    if (!reply) return make_error(std::string(method) + ": " + error_text(error));
    return reply;
  }

  Result<std::string> menu_path(const Item& item) {
    auto reply = call(item, item.object_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!reply) return reply.error();
    // Get answers with a tuple holding one variant, so the value has to be unwrapped twice.
    // g_variant_get_string reads an object path as well as a string.
    GVariantPtr value(g_variant_get_child_value(reply->get(), 0));
    GVariantPtr boxed(g_variant_get_variant(value.get()));
    return std::string(g_variant_get_string(boxed.get(), nullptr));
  }

  // (id, label) of the top-level entries.
  Result<std::vector<std::pair<int, std::string>>> entries(const Item& item) {
    auto path = menu_path(item);
    if (!path) return path.error();
    // A host reads the layout again when the item's menu is not exported yet (a real host waits
    // for its LayoutUpdated): the item may register a moment before its menu object is on the bus.
    auto reply = call(item, path->c_str(), "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // Only the error text "does not exist" is retried, up to 50 times with 100 ms between, so
    // about 5 seconds of sleeping; other errors end the loop at once.
    for (int tries = 0; !reply && tries < 50 && reply.message().find("does not exist") != std::string::npos; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The arguments are built anew because the previous call consumed its own. They ask for the
      // tree below root 0 at full depth, and the empty name list asks for all properties.
      reply = call(item, path->c_str(), "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    }
    if (!reply) return reply.error();
    std::vector<std::pair<int, std::string>> found;
    // The reply holds a revision and then the root node, and a node is its id, its properties and
    // its children. Child 1 is therefore the root, and child 2 of that the list of top-level
    // entries, each boxed in a variant.
    GVariantPtr layout(g_variant_get_child_value(reply->get(), 1));
    GVariantPtr children(g_variant_get_child_value(layout.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
      GVariantPtr child(g_variant_get_variant(boxed.get()));
      GVariantPtr id(g_variant_get_child_value(child.get(), 0));
      GVariantPtr properties(g_variant_get_child_value(child.get(), 1));
      const char* label = nullptr;
      // An entry without a label, such as a separator, is left out. "&s" only borrows the text
      // from properties, so it is copied into found before properties is released.
      if (g_variant_lookup(properties.get(), "label", "&s", &label)) found.emplace_back(g_variant_get_int32(id.get()), label);
    }
    return found;
  }
};

namespace {

// Handles both registration methods. An item is recorded and announced by signal, whereas a host
// registration is merely acknowledged.
void watcher_method(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& state = *static_cast<FakeTrayHost::State*>(data);
  const char* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  // From sender ":1.7", the argument "/org/app/tray" gives that bus name with that path; the
  // argument "org.app.Item" gives that name with the path "/StatusNotifierItem".
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    // An item names either its object path (the sender is its bus name) or its bus name.
    FakeTrayHost::Item item =
        service[0] == '/' ? FakeTrayHost::Item{sender, service} : FakeTrayHost::Item{service, "/StatusNotifierItem"};
    {
      // The lock covers just the push, so it is not held while the signal is sent.
      std::lock_guard lock(state.mutex);
      state.items.push_back(item);
    }
    // Name and path are joined without a separator, as in ":1.7/org/app/tray". watcher_property
    // lists items in the same form, so the two must change together.
    auto name = item.bus_name + item.object_path;
    g_dbus_connection_emit_signal(connection, nullptr, watcher_path, watcher_name, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", name.c_str()), nullptr);
  }
  // Each call needs exactly one answer, so both methods end here; null is the empty reply that
  // fits methods without results.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* watcher_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                           gpointer data) {
  auto& state = *static_cast<FakeTrayHost::State*>(data);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The two other declared properties have returned above, which leaves
  // RegisteredStatusNotifierItems. Naming the type up front keeps the result a valid string array
  // even when there are no items.
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  std::lock_guard lock(state.mutex);
  for (const auto& item : state.items) g_variant_builder_add(&names, "s", (item.bus_name + item.object_path).c_str());
  return g_variant_builder_end(&names);
}

// There is no setter, in keeping with the description, where the properties are read-only.
const GDBusInterfaceVTable watcher_vtable = {watcher_method, watcher_property, nullptr, {}};

}  // namespace

// Sets things up in a fixed order: connection, object, name, signal. Any step that fails returns
// its error and no host.
Result<std::unique_ptr<FakeTrayHost>> FakeTrayHost::start() {
  auto state = std::make_shared<State>();
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return make_error("no session bus");
  // A connection of its own, so the host is another peer than the application.
  {
    ErrorSlot error;
    state->connection = ObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!state->connection) return make_error(error_text(error));
  }
  {
    ErrorSlot error;
    std::unique_ptr<GDBusNodeInfo, HandleDeleter<GDBusNodeInfo, g_dbus_node_info_unref>> node(
        g_dbus_node_info_new_for_xml(watcher_xml, error.out()));
    if (!node) return make_error(error_text(error));
    // The object is exported before the name is requested, so whoever sees the name appear finds a
    // working watcher behind it. GDBus keeps its own reference to the interface description, so
    // node may go at the end of this block.
    state->registration = g_dbus_connection_register_object(state->connection.get(), watcher_path,
                                                            node->interfaces[0], &watcher_vtable, state.get(),
                                                            nullptr, error.out());
    if (!state->registration) return make_error(error_text(error));
  }
  ErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_sync(
      state->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", watcher_name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
      nullptr, error.out()));
  if (!reply) return make_error(error_text(error));
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  // A reply alone does not mean success: the bus reports in it who got the name, and any code but
  // 1 is treated as failure. A desktop whose own watcher is running therefore makes start fail.
  if (result != 1) return make_error("the watcher's name is taken");
  g_dbus_connection_emit_signal(state->connection.get(), nullptr, watcher_path, watcher_name, "StatusNotifierHostRegistered",
                                nullptr, nullptr);
  return std::unique_ptr<FakeTrayHost>(new FakeTrayHost(std::move(state)));
}

FakeTrayHost::~FakeTrayHost() {
  // Done while the connection is open and State still exists, since the registered handlers point
  // into it.
  if (m_state->registration) g_dbus_connection_unregister_object(m_state->connection.get(), m_state->registration);
  if (m_state->connection) g_dbus_connection_close_sync(m_state->connection.get(), nullptr, nullptr);
}

// Returns a copy, so callers can go through the list without the lock while new items arrive.
std::vector<FakeTrayHost::Item> FakeTrayHost::items() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->items;
}

// After this, wait_for_item can match only later registrations, which helps when a test restarts
// its program.
void FakeTrayHost::forget_items() {
  std::lock_guard lock(m_state->mutex);
  m_state->items.clear();
}

// Polls until an item's object path ends in id. The test's thread sleeps here and iterates no main
// context, so registrations have to be handled on another thread. With a zero timeout the loop is
// skipped, and even an item already present is not found.
Result<FakeTrayHost::Item> FakeTrayHost::wait_for_item(const std::string& id, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The latest registration first: a program started again registers its item anew, and
    // the earlier one's owner is gone.
    auto all = items();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      const auto& item = *it;
      auto& path = item.object_path;
      // The size check comes first because the subtraction is unsigned and would wrap for a path
      // shorter than id. For "/tray_icon/main" and "main" the comparison starts at 15 - 4 = 11. An
      // empty id matches the newest item.
      if (path.size() >= id.size() && path.compare(path.size() - id.size(), id.size(), id) == 0) return item;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return make_error("no tray item " + id + " registered");
}

Result<std::vector<std::string>> FakeTrayHost::menu_labels(const Item& item) {
  auto entries = m_state->entries(item);
  if (!entries) return entries.error();
  std::vector<std::string> labels;
  // Labels keep the menu's order and duplicates.
  for (auto& [id, label] : *entries) labels.push_back(label);
  return labels;
}

Result<void> FakeTrayHost::click(const Item& item, const std::string& label) {
  // The menu is read again for each click, so the id sent belongs to the layout the item exports
  // now. entries also does the waiting for a menu that is not on the bus yet.
  auto entries = m_state->entries(item);
  if (!entries) return entries.error();
  auto path = m_state->menu_path(item);
  if (!path) return path.error();
  for (auto& [id, text] : *entries) {
    // The text must match exactly, and of several equal labels the first is clicked.
    if (text != label) continue;
    auto reply = m_state->call(item, path->c_str(), "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (!reply) return reply.error();
    // Reached once the item has answered the event; what the application does in response may
    // still be under way.
    return success();
  }
  return make_error("no menu entry " + label);
}

namespace {

// Drops the content of the reply and passes on only whether the call succeeded.
Result<void> call_item(FakeTrayHost::State& state, const FakeTrayHost::Item& item, const char* method,
                       GVariant* parameters) {
  auto reply = state.call(item, item.object_path.c_str(), "org.kde.StatusNotifierItem", method, parameters);
  if (!reply) return reply.error();
  return success();
}

}  // namespace

Result<std::string> FakeTrayHost::title(const Item& item) { return property_text(item, "Title"); }

Result<void> FakeTrayHost::activate(const Item& item) {
  // The protocol wants a screen position; a fixed 0, 0 is sent here and in secondary_activate,
  // while context_menu lets the test choose.
  return call_item(*m_state, item, "Activate", g_variant_new("(ii)", 0, 0));
}

Result<void> FakeTrayHost::secondary_activate(const Item& item) {
  return call_item(*m_state, item, "SecondaryActivate", g_variant_new("(ii)", 0, 0));
}

Result<void> FakeTrayHost::context_menu(const Item& item, int x, int y) {
  return call_item(*m_state, item, "ContextMenu", g_variant_new("(ii)", x, y));
}

// Strings, object paths and booleans as they are, anything else in GVariant's text form.
Result<std::string> FakeTrayHost::property_text(const Item& item, const std::string& name) {
  auto reply = m_state->call(item, item.object_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()));
  if (!reply) return reply.error();
  GVariantPtr child(g_variant_get_child_value(reply->get(), 0));
  GVariantPtr held(g_variant_get_variant(child.get()));
  GVariant* value = held.get();
  // These types are handled apart because g_variant_print would put quotes around the text.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return std::string(g_variant_get_string(value, nullptr));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return std::string(g_variant_get_boolean(value) ? "true" : "false");
  // FALSE leaves out type prefixes, so an unsigned 5 reads "5" and not "uint32 5". The printed
  // buffer is copied into the string before GCharPtr releases it.
  return std::string(GCharPtr(g_variant_print(value, FALSE)).get());
}

}  // namespace quorvin::platform::gtk::testing
