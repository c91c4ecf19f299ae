// Global shortcuts in a Wayland session: the desktop's org.freedesktop.portal.GlobalShortcuts.
// Each registered combination is a session of its own with one shortcut bound, the combination as
// its preferred trigger; Activated and Deactivated of that session are its press and release.
// Closing the session releases the binding (the bus does so too when the program ends).

#include "platform/global_shortcut.hpp"
#include "platform/gtk/gtk_app.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace quorvin::platform::gtk {
namespace {

// Registers a combination through two portal requests, CreateSession and then BindShortcuts, and
// turns the portal's later signals into calls of the deliver callback. Each request is answered
// twice: by the method's reply and by a Response signal on a separate object, which portal_request
// subscribes to before it calls. Registration blocks its calling thread, while signals arrive on
// the thread that built the object. The two sides share m_bound, guarded by m_mutex, where a
// signal's session and shortcut id are looked up to find the combination.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// The desktop may ask the user before it binds: a generous wait, then the registration fails.
constexpr gint64 kAnswerWaitUs = 60 * G_USEC_PER_SEC;

// The trigger in the portal's own notation: "CTRL+ALT+a".
std::string preferred_trigger(const HotKey& hotkey) {
  // Modifiers are added in a fixed order whatever the order in the hotkey: Super and Shift with
  // "Digit5" give "LOGO+SHIFT+5".
  std::string text;
  if (hotkey.modifiers & HotKey::control) text += "CTRL+";
  if (hotkey.modifiers & HotKey::alt) text += "ALT+";
  if (hotkey.modifiers & HotKey::super) text += "LOGO+";
  if (hotkey.modifiers & HotKey::shift) text += "SHIFT+";
  if (hotkey.key.starts_with("Key") && hotkey.key.size() == 4)
    text += static_cast<char>(std::tolower(static_cast<unsigned char>(hotkey.key[3])));
  else if (hotkey.key.starts_with("Digit") && hotkey.key.size() == 6)
    text += hotkey.key[5];
  return text;
}

// The token becomes the last element of an object path, where D-Bus allows only letters, digits
// and underscores; a prefix of letters plus a decimal number keeps to that.
std::string random_token(const char* prefix) { return prefix + std::to_string(g_random_int()); }

// The object a request or session with `token` lives at, for the connection's unique name.
std::string portal_object(GDBusConnection* bus, const char* kind, const std::string& token) {
  // Unique names hold characters that an object path element may not: ":1.42" becomes "1_42", so a
  // request with token "t7" lives at /org/freedesktop/portal/desktop/request/1_42/t7.
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (sender.starts_with(':')) sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPortalPath) + "/" + kind + "/" + sender + "/" + token;
}

// Lives on portal_request's stack and is filled by the signal callback through a pointer. The code
// and results count only once answered is true.
struct Answer {
  std::string path;
  bool answered = false;
  guint32 code = 2;
  GVariantPtr results;
};

// One portal request whose options carry `token` as their handle token: the call, then its
// Response, waited for in a main context of the calling thread (a blocking job's), so the main
// loop is not needed. Answers the Response's results when its code is 0.
Result<GVariantPtr> portal_request(GDBusConnection* bus, const char* method, GVariant* parameters,
                                   const std::string& token) {
  // A new GVariant has a floating reference that the call would consume. Sinking it first makes
  // held the owner, which releases it on every return path.
  g_variant_ref_sink(parameters);
  GVariantPtr held(parameters);
  Answer answer;
  answer.path = portal_object(bus, "request", token);
  GMainContextPtr context(g_main_context_new());
  // GDBus delivers a signal to the context that was the thread's default when the subscription was
  // made, so this has to come before subscribing. The callback then runs inside the iterations
  // below, on this thread, and answer needs no lock.
  g_main_context_push_thread_default(context.get());
  // Subscribed before the call, because the Response may be sent before the method's reply has
  // been handled. The path is known in advance from the token.
  guint subscription = g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.freedesktop.portal.Request", "Response", answer.path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
        auto& answer = *static_cast<Answer*>(data);
        // Only the first Response counts; a second would overwrite the results.
        if (answer.answered) return;
        GVariant* results = nullptr;
        // The @ format hands out a new reference to the dictionary, which results then owns.
        g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
        answer.results.reset(results);
        answer.answered = true;
      },
      &answer, nullptr);
  ErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kShortcuts, method, parameters,
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                error.out()));
  if (reply) {
    const gint64 end = g_get_monotonic_time() + kAnswerWaitUs;
    while (!answer.answered && g_get_monotonic_time() < end) g_main_context_iteration(context.get(), TRUE);
  }
  // The callback points into this stack frame, so the subscription has to end before the function
  // returns, after a failed call too.
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  // What the unsubscription queued for this context goes before the context does.
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context.get());
  if (!reply) return make_error(std::string(method) + ": " + error.message());
  if (!answer.answered) return make_error(std::string(method) + ": the portal did not answer");
  // For example, code 1 from BindShortcuts becomes "BindShortcuts: refused (1)".
  if (answer.code != 0) return make_error(std::string(method) + ": refused (" + std::to_string(answer.code) + ")");
  return std::move(answer.results);
}

class PortalGlobalShortcuts final : public GlobalShortcutFacility {
 public:
  PortalGlobalShortcuts(ObjectRef<GDBusConnection> bus, std::function<void(const HotKey&, bool)> deliver)
      : m_bus(std::move(bus)), m_deliver(std::move(deliver)) {
    // Subscribed on the main thread, so that presses reach the handler there.
    for (const char* signal : {"Activated", "Deactivated"})
      m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
          m_bus.get(), nullptr, kShortcuts, signal, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &PortalGlobalShortcuts::on_signal, this, nullptr));
  }
  ~PortalGlobalShortcuts() override {
    // Unsubscribing comes first, since on_signal works with a bare pointer to this object.
    for (guint id : m_subscriptions) g_dbus_connection_signal_unsubscribe(m_bus.get(), id);
    std::lock_guard lock(m_mutex);
    for (const auto& bound : m_bound) close_session(bound.session);
  }

  Result<void> register_hotkey(const HotKey& hotkey) override {
    {
      // The lock covers only the lookup. Holding it during the requests, which may wait for the
      // user, would block on_signal and with it the main thread.
      std::lock_guard lock(m_mutex);
      if (std::any_of(m_bound.begin(), m_bound.end(), [&](const Bound& b) { return b.hotkey == hotkey; }))
        return make_error(std::string("the combination is registered already"));
    }
    // Two tokens are needed: this one names the session, which outlives the call, and create_token
    // names the one request that creates it.
    const std::string session_token = random_token("quorvin");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string create_token = random_token("quorvin");
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(create_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    // Passing a builder to g_variant_new ends it and takes its contents, so the builders in this
    // method need no clearing.
    auto created = portal_request(m_bus.get(), "CreateSession", g_variant_new("(a{sv})", &options), create_token);
    if (!created) return created.error();
    const gchar* handle = nullptr;
    if (!*created || !g_variant_lookup(created->get(), "session_handle", "&s", &handle) || !handle)
      return make_error(std::string("CreateSession: no session"));
    // Copied, because the looked-up handle points into the results that created owns.
    const std::string session = handle;

    const std::string id = "screenshot-" + hotkey_text(hotkey);
    const std::string trigger = preferred_trigger(hotkey);
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string("截取屏幕"));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &shortcut);
    GVariantBuilder bind_options;
    g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
    const std::string bind_token = random_token("quorvin");
    g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(bind_token.c_str()));
    auto bound = portal_request(m_bus.get(), "BindShortcuts",
                                g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &bind_options),
                                bind_token);
    // The session already exists at this point; without the close a refused binding would leave it
    // open with no entry in m_bound to find it by.
    if (!bound) {
      close_session(session);
      return bound.error();
    }
    std::lock_guard lock(m_mutex);
    // Recorded only after the binding succeeded, so on_signal ignores a press that comes before
    // this entry.
    m_bound.push_back({hotkey, session, id});
    return {};
  }

  Result<void> unregister_hotkey(const HotKey& hotkey) override {
    std::string session;
    {
      std::lock_guard lock(m_mutex);
      auto it = std::find_if(m_bound.begin(), m_bound.end(), [&](const Bound& b) { return b.hotkey == hotkey; });
      if (it == m_bound.end()) return make_error(std::string("the combination is not registered"));
      session = it->session;
      m_bound.erase(it);
    }
    // Closed after the lock is released, because the flush inside can block. The entry is gone by
    // then, so later signals of this session find no match.
    close_session(session);
    return {};
  }

  // The portal's interface answers on the portal's object only where the desktop has it.
  bool available() override {
    ErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(
        m_bus.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    if (!reply) return false;
    const gchar* xml = nullptr;
    g_variant_get(reply.get(), "(&s)", &xml);
    // The quotes make the search match the whole name attribute in the XML, not a longer interface
    // name that begins the same way.
    return xml && std::string_view(xml).find(std::string("\"") + kShortcuts + "\"") != std::string_view::npos;
  }

 private:
  // The session path and id together identify the combination in a signal; both have to match.
  struct Bound {
    HotKey hotkey;
    std::string session;
    std::string id;
  };

  void close_session(const std::string& session) {
    g_dbus_connection_call(m_bus.get(), kPortalName, session.c_str(), "org.freedesktop.portal.Session", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // No reply is awaited, so the flush makes sure the Close message has left the process even if
    // the program ends right after.
    g_dbus_connection_flush_sync(m_bus.get(), nullptr, nullptr);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalGlobalShortcuts*>(data);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    // g_variant_get needs a format that fits the value, so a signal of another shape is dropped
    // first. The strings read below are borrowed from parameters.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    std::optional<HotKey> hotkey;
    {
      std::lock_guard lock(self->m_mutex);
      for (const auto& bound : self->m_bound)
        if (bound.session == session && bound.id == id) hotkey = bound.hotkey;
    }
    // Called on a copy and without the lock: m_mutex is not recursive, so a handler that
    // unregisters the combination would otherwise deadlock.
    if (hotkey) self->m_deliver(*hotkey, std::string_view(signal) == "Activated");
  }

  ObjectRef<GDBusConnection> m_bus;
  std::function<void(const HotKey&, bool)> m_deliver;
  std::vector<guint> m_subscriptions;
  std::mutex m_mutex;
  std::vector<Bound> m_bound;  // guarded by m_mutex
};

}  // namespace

// Call it on the main thread, because the constructor's subscriptions deliver to the calling
// thread's context. It blocks while connecting and answers null without a session bus.
std::shared_ptr<GlobalShortcutFacility> create_portal_global_shortcuts(std::function<void(const HotKey&, bool)> deliver) {
  ErrorSlot error;
  auto bus = ObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return nullptr;
  return std::make_shared<PortalGlobalShortcuts>(std::move(bus), std::move(deliver));
}

}  // namespace quorvin::platform::gtk
