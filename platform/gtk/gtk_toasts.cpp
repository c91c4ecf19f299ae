// Toasts through our own client of org.freedesktop.Notifications on the session bus.
//
// The hand-over (GetCapabilities when not cached, then Notify) is a synchronous call on the
// main thread bounded by `toast_hand_over_timeout` in all: the caller holds the notification
// lock meanwhile, and a hung server must not freeze the window for the bus's default 25 s.
// The capabilities are cached until org.freedesktop.Notifications changes owner.
//
// The extra map of a toast stays here, keyed by the server's unique name and the id it
// answered, until the server reports the toast closed, the server goes away, or more than
// `max_tracked_toasts` are live (oldest first). ActionInvoked and NotificationClosed are
// subscribed on the main context, so `activated` runs on the main thread, on a later turn of
// the loop than `show`; a dismissed or expired toast calls nothing.

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_handles.hpp"
#include "platform/toasts.hpp"

namespace quorvin::platform::gtk {
namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";
constexpr std::size_t max_tracked_toasts = 200;

using Clock = std::chrono::steady_clock;
using ToastKey = std::pair<std::string, guint32>;  // the server's unique name and its id

struct Tracked {
  Toast toast;
  ToastActivated activated;
};

// What the presenter shares with its signal handlers (main thread only).
struct ToastsState {
  std::optional<ToastCapabilities> capabilities;
  std::string capabilities_owner;  // the unique name that answered them
  std::map<ToastKey, Tracked> live;
  std::deque<ToastKey> order;  // oldest first

  void track(ToastKey key, Tracked tracked) {
    if (live.insert_or_assign(key, std::move(tracked)).second) order.push_back(std::move(key));
    while (live.size() > max_tracked_toasts) {
      live.erase(order.front());
      order.pop_front();
    }
  }
  void drop(const ToastKey& key) {
    if (live.erase(key)) std::erase(order, key);
  }
  void forget_server(const std::string& owner) {
    std::erase_if(live, [&](const auto& entry) { return entry.first.first == owner; });
    std::erase_if(order, [&](const auto& key) { return key.first == owner; });
  }
};

using StateLink = std::weak_ptr<ToastsState>;

void free_link(gpointer data) { delete static_cast<StateLink*>(data); }

std::shared_ptr<ToastsState> state_of(gpointer data) { return static_cast<StateLink*>(data)->lock(); }

void on_action_invoked(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                       GVariant* parameters, gpointer data) {
  auto state = state_of(data);
  if (!state || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  auto found = state->live.find({sender, id});
  if (found == state->live.end()) return;
  // A copy: the listeners may show another toast, which changes the table.
  auto tracked = found->second;
  tracked.activated({action, std::nullopt, tracked.toast});
}

void on_notification_closed(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                            GVariant* parameters, gpointer data) {
  auto state = state_of(data);
  if (!state || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0, reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  state->drop({sender, id});
}

void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      gpointer data) {
  auto state = state_of(data);
  if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  // The toasts of a server that left cannot be clicked any more; a new one is asked again.
  state->forget_server(old_owner);
  state->capabilities.reset();
}

struct Reply {
  GVariantPtr body;
  std::string sender;
};

class GtkToasts final : public ToastPresenter {
 public:
  GtkToasts(MainThread main, std::string app_name) : m_main(std::move(main)), m_app_name(std::move(app_name)) {}

  ~GtkToasts() override {
    if (!m_connection) return;
    for (auto id : m_subscriptions) g_dbus_connection_signal_unsubscribe(m_connection.get(), id);
  }

  Result<void> show(const Toast& toast, ToastActivated activated) override {
    return m_main.call<void>([&]() -> Result<void> {
      auto shown = show_here(toast, std::move(activated));
      if (!shown) return make_error(std::string(toast_failed_prefix) + shown.message());
      return shown;
    });
  }

 private:
  Result<void> show_here(const Toast& toast, ToastActivated activated) {
    auto deadline = Clock::now() + toast_hand_over_timeout;
    if (auto connected = connect(); !connected) return connected;
    auto capabilities = server_capabilities(deadline);
    if (!capabilities) return capabilities.error();
    auto hand_over = toast_hand_over(toast, *capabilities);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& action : hand_over.actions) g_variant_builder_add(&actions, "s", action.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    auto* parameters = g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), guint32(0), "", hand_over.title.c_str(),
                                     hand_over.body.c_str(), &actions, &hints, gint32(-1));
    auto reply = call("Notify", parameters, "(u)", deadline);
    if (!reply) return reply.error();
    guint32 id = 0;
    g_variant_get(reply->body.get(), "(u)", &id);
    // Another server took the name since the capabilities were asked: ask it next time.
    if (reply->sender != m_state->capabilities_owner) m_state->capabilities.reset();
    if (!hand_over.actions.empty()) m_state->track({reply->sender, id}, {toast, std::move(activated)});
    return success();
  }

  Result<void> connect() {
    if (m_connection && !g_dbus_connection_is_closed(m_connection.get())) return success();
    if (m_connection) {
      for (auto id : m_subscriptions) g_dbus_connection_signal_unsubscribe(m_connection.get(), id);
      m_subscriptions.clear();
      m_connection = {};
      *m_state = ToastsState{};  // the toasts of a closed bus cannot be clicked
    }
    ErrorSlot error;
    auto connection = ObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!connection) return make_error(error.message());
    // Subscribed from the main thread, so the handlers run on the main context.
    auto subscribe = [&](const char* sender, const char* interface, const char* member, const char* path,
                         const char* arg0, GDBusSignalCallback callback) {
      m_subscriptions.push_back(g_dbus_connection_signal_subscribe(connection.get(), sender, interface, member, path,
                                                                   arg0, G_DBUS_SIGNAL_FLAGS_NONE, callback,
                                                                   new StateLink(m_state), free_link));
    };
    subscribe(server_name, server_interface, "ActionInvoked", server_path, nullptr, on_action_invoked);
    subscribe(server_name, server_interface, "NotificationClosed", server_path, nullptr, on_notification_closed);
    subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", server_name,
              on_owner_changed);
    m_connection = std::move(connection);
    return success();
  }

  Result<ToastCapabilities> server_capabilities(Clock::time_point deadline) {
    if (m_state->capabilities) return *m_state->capabilities;
    auto reply = call("GetCapabilities", nullptr, "(as)", deadline);
    if (!reply) return reply.error();
    ToastCapabilities capabilities;
    GVariantIter* found = nullptr;
    g_variant_get(reply->body.get(), "(as)", &found);
    GVariantIterPtr names(found);
    const char* name = nullptr;
    while (g_variant_iter_loop(names.get(), "&s", &name)) {
      std::string_view text(name);
      if (text == "actions") capabilities.actions = true;
      if (text == "body-markup") capabilities.body_markup = true;
    }
    m_state->capabilities = capabilities;
    m_state->capabilities_owner = reply->sender;
    return capabilities;
  }

  // One method call of the server, answered by `deadline`; takes over a floating `parameters`.
  Result<Reply> call(const char* method, GVariant* parameters, const char* reply_type, Clock::time_point deadline) {
    auto message = ObjectRef<GDBusMessage>::adopt(
        g_dbus_message_new_method_call(server_name, server_path, server_interface, method));
    if (parameters) g_dbus_message_set_body(message.get(), parameters);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    ErrorSlot error;
    auto reply = ObjectRef<GDBusMessage>::adopt(g_dbus_connection_send_message_with_reply_sync(
        m_connection.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, int(std::max<long long>(left, 1)), nullptr,
        nullptr, error.out()));
    if (!reply) return make_error(error.message());
    if (g_dbus_message_to_gerror(reply.get(), error.out())) return make_error(error.message());
    GVariant* body = g_dbus_message_get_body(reply.get());
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(reply_type)))
      return make_error(std::string("通知服务的应答格式不符：") + method);
    const char* sender = g_dbus_message_get_sender(reply.get());
    return Reply{GVariantPtr(g_variant_ref(body)), sender ? sender : ""};
  }

  MainThread m_main;
  std::string m_app_name;
  std::shared_ptr<ToastsState> m_state = std::make_shared<ToastsState>();
  ObjectRef<GDBusConnection> m_connection;
  std::vector<guint> m_subscriptions;
};

}  // namespace

std::shared_ptr<ToastPresenter> GtkApp::create_toast_presenter() {
  return std::make_shared<GtkToasts>(m_main, m_settings.product_name);
}

}  // namespace quorvin::platform::gtk
