// The tray icon through libayatana-appindicator (StatusNotifierItem with a D-Bus menu).
//
// What the protocol offers is narrower than TrayBuilder: there is no click or pointer event of
// the icon (the host opens the menu on a click), no choice of the button that opens the menu,
// and no tooltip beyond the indicator's title. The one activation of the icon that reaches
// the program, the host's "secondary activate" (usually a middle click), is reported as a
// left click released.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "platform/gtk/gtk_app.hpp"
#include "platform/shared_library.hpp"
#include "platform/unique_fd.hpp"

namespace quorvin::platform::gtk {
namespace {

struct ItemBinding {
  GtkTrayIcon* tray;
  std::string id;
};

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr int export_probe_limit = 400;  // 25 ms apart: 10 s

// The indicator and its menu library, opened when the first tray is built: together they bring
// in five libraries that nothing else needs (platform/shared_library.hpp).
struct IndicatorApi {
  decltype(&::app_indicator_new) create = nullptr;
  decltype(&::app_indicator_set_icon_full) set_icon_full = nullptr;
  decltype(&::app_indicator_set_menu) set_menu = nullptr;
  decltype(&::app_indicator_set_secondary_activate_target) set_secondary_activate_target = nullptr;
  decltype(&::app_indicator_set_status) set_status = nullptr;
  decltype(&::app_indicator_set_title) set_title = nullptr;
  decltype(&::dbusmenu_menuitem_get_children) menuitem_get_children = nullptr;
  decltype(&::dbusmenu_menuitem_property_get) menuitem_property_get = nullptr;
};

const Result<IndicatorApi>& load_indicator_api() {
  static const Result<IndicatorApi> loaded = []() -> Result<IndicatorApi> {
    auto indicator = SharedLibrary::open("libayatana-appindicator3.so.1");
    if (!indicator) return indicator.error();
    auto menu = SharedLibrary::open("libdbusmenu-glib.so.4");
    if (!menu) return menu.error();
    IndicatorApi api;
    indicator->bind(api.create, "app_indicator_new");
    indicator->bind(api.set_icon_full, "app_indicator_set_icon_full");
    indicator->bind(api.set_menu, "app_indicator_set_menu");
    indicator->bind(api.set_secondary_activate_target, "app_indicator_set_secondary_activate_target");
    indicator->bind(api.set_status, "app_indicator_set_status");
    indicator->bind(api.set_title, "app_indicator_set_title");
    menu->bind(api.menuitem_get_children, "dbusmenu_menuitem_get_children");
    menu->bind(api.menuitem_property_get, "dbusmenu_menuitem_property_get");
    if (auto bound = indicator->complete(); !bound) return bound.error();
    if (auto bound = menu->complete(); !bound) return bound.error();
    return api;
  }();
  return loaded;
}

// Only after load_indicator_api() succeeded: a tray exists only behind that check.
const IndicatorApi& indicator_api() { return load_indicator_api().value(); }

Result<std::filesystem::path> make_private_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = runtime && runtime[0] == '/' ? runtime : g_get_tmp_dir();
  std::string pattern = (base / "quorvin-tray-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return make_error(std::string("无法创建托盘图标目录：") + std::strerror(errno));
  return std::filesystem::path(pattern);  // mkdtemp makes it 0700
}

Result<void> write_private_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return make_error(std::string("无法写入托盘图标：") + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(std::string("无法写入托盘图标：") + std::strerror(errno));
    done += std::size_t(n);
  }
  return success();
}

}  // namespace

struct TraySignals {
  static void connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto& tray = *static_cast<GtkTrayIcon*>(data);
    tray.m_connection = connected ? GtkTrayIcon::Connection::connected : GtkTrayIcon::Connection::disconnected;
  }

  // AppIndicator activates its secondary target exactly as a menu click would; a click from
  // the host's menu is told apart by the dbusmenu event that comes first, and a click in the
  // locally shown fallback menu by that menu being on screen.
  static void item_activated(GtkMenuItem* widget, gpointer data) {
    auto& binding = *static_cast<ItemBinding*>(data);
    auto& tray = *binding.tray;
    bool from_menu = std::exchange(tray.m_host_clicked, false) || gtk_widget_get_mapped(tray.m_menu.get());
    if (GTK_WIDGET(widget) == tray.m_secondary_target && !from_menu) {
      if (tray.m_builder.on_icon_event)
        tray.m_builder.on_icon_event(tray.m_app,
                                     TrayIconEvent{TrayIconEvent::Kind::click, MouseButton::left, ButtonState::up});
      return;
    }
    if (tray.m_builder.on_menu_event) tray.m_builder.on_menu_event(tray.m_app, binding.id);
  }

  static gboolean host_event(DbusmenuMenuitem*, const char*, GVariant*, guint, gpointer data) {
    static_cast<GtkTrayIcon*>(data)->m_host_clicked = true;
    return FALSE;  // the item's own handling activates the GTK item
  }

  static void free_binding(gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }

  static void watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto& tray = *static_cast<GtkTrayIcon*>(data);
    tray.m_watcher_present = true;
    tray.m_export_probes = 0;
    tray.ensure_registered();
  }

  static void watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    static_cast<GtkTrayIcon*>(data)->m_watcher_present = false;
  }

  // Replies may come after the tray is gone: they carry a token that the tray clears.
  using Token = std::shared_ptr<GtkTrayIcon*>;
  static GtkTrayIcon* redeem(gpointer data) {
    std::unique_ptr<Token> token(static_cast<Token*>(data));
    return **token;
  }

  static void export_probed(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (reply) g_variant_unref(reply);
    auto* tray = redeem(data);
    if (!tray) return;
    if (reply) {
      tray->register_item();
    } else if (!tray->m_retry_source && ++tray->m_export_probes < export_probe_limit) {
      tray->m_retry_source = g_timeout_add(25, retry_probe, tray);  // removed by the destructor
    }
  }

  static gboolean retry_probe(gpointer data) {
    auto& tray = *static_cast<GtkTrayIcon*>(data);
    tray.m_retry_source = 0;
    tray.ensure_registered();
    return G_SOURCE_REMOVE;
  }

  static void item_registered(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    auto* tray = redeem(data);
    if (!reply) return;  // refused: the indicator's own state stands
    g_variant_unref(reply);
    if (tray) tray->m_connection = GtkTrayIcon::Connection::connected;
  }
};

Result<std::shared_ptr<GtkTrayIcon>> GtkTrayIcon::create(GtkApp& app, TrayBuilder builder) {
  if (builder.id.empty()) return make_error("托盘图标缺少标识");
  if (!builder.icon) return make_error("托盘图标缺少图像");
  if (const auto& api = load_indicator_api(); !api) return api.error();
  std::shared_ptr<GtkTrayIcon> tray(new GtkTrayIcon(app, std::move(builder)));
  if (auto built = tray->build(); !built) return built.error();
  return tray;
}

Result<void> GtkTrayIcon::build() {
  // The host loads the icon from a file: a private directory keeps others from swapping it.
  auto dir = make_private_dir();
  if (!dir) return dir.error();
  m_icon_dir = *dir;
  m_icon_path = m_icon_dir / "icon.png";
  if (auto written = write_private_file(m_icon_path, m_builder.icon->bytes); !written) return written.error();

  // The indicator looks up the session bus and the watcher's name separately, and builds its
  // watcher proxy on the bus it has by the time the name resolves. When the watcher is already
  // on the bus, the name can resolve first: the proxy is then built on no connection and the
  // item never registers. Connecting the bus first keeps the indicator's own look-up short, and
  // our watch of the watcher (below) registers the item when the indicator did not.
  ErrorSlot bus_error;
  m_bus = ObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  m_indicator = ObjectRef<AppIndicator>::adopt(
      indicator_api().create(m_builder.id.c_str(), m_icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  AppIndicator* indicator = m_indicator.get();
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(TraySignals::connection_changed),
                   this);
  indicator_api().set_icon_full(indicator, m_icon_path.c_str(), m_builder.tooltip.c_str());
  indicator_api().set_title(indicator, m_builder.tooltip.c_str());

  m_menu = ObjectRef<GtkWidget>::retain(gtk_menu_new());
  GtkWidget* secondary_target = nullptr;
  for (const auto& item : m_builder.menu.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect_data(widget, "activate", G_CALLBACK(TraySignals::item_activated), new ItemBinding{this, item.id},
                          TraySignals::free_binding, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu.get()), widget);
    if (!secondary_target && item.enabled) secondary_target = widget;
  }
  gtk_widget_show_all(m_menu.get());
  indicator_api().set_menu(indicator, GTK_MENU(m_menu.get()));
  if (secondary_target && watch_host_clicks()) {
    m_secondary_target = secondary_target;
    indicator_api().set_secondary_activate_target(indicator, secondary_target);
  }
  indicator_api().set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  watch_watcher();
  return success();
}

void GtkTrayIcon::watch_watcher() {
  if (!m_bus) return;  // without a bus the indicator reports that no host holds it
  m_cancel = ObjectRef<GCancellable>::adopt(g_cancellable_new());
  m_watcher_watch =
      g_bus_watch_name_on_connection(m_bus.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     TraySignals::watcher_appeared, TraySignals::watcher_vanished, this, nullptr);
}

// The item's path beside its menu's: "<item>/Menu".
std::string GtkTrayIcon::item_path() const {
  DbusmenuServer* server = nullptr;
  g_object_get(m_indicator.get(), "dbus-menu-server", &server, nullptr);
  if (!server) return {};
  gchar* menu_path = nullptr;
  g_object_get(server, DBUSMENU_SERVER_PROP_DBUS_OBJECT, &menu_path, nullptr);
  g_object_unref(server);
  std::string path = menu_path ? menu_path : "";
  g_free(menu_path);
  constexpr std::string_view suffix = "/Menu";
  if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) return {};
  return path.substr(0, path.size() - suffix.size());
}

// Once the watcher is present and the indicator has exported its item (a call to our own
// object answers), the item is registered unless the indicator already holds the watcher.
// A second registration of the same item is harmless to a watcher.
void GtkTrayIcon::ensure_registered() {
  if (!m_watcher_present || m_connection == Connection::connected) return;
  auto path = item_path();
  if (path.empty()) return;
  g_dbus_connection_call(m_bus.get(), g_dbus_connection_get_unique_name(m_bus.get()), path.c_str(),
                         "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", item_interface, "Id"), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, m_cancel.get(), TraySignals::export_probed,
                         new TraySignals::Token(m_alive));
}

void GtkTrayIcon::register_item() {
  if (!m_watcher_present || m_connection == Connection::connected) return;
  gboolean holds_watcher = FALSE;
  g_object_get(m_indicator.get(), "connected", &holds_watcher, nullptr);
  if (holds_watcher) return;  // its own registration is under way
  auto path = item_path();
  g_dbus_connection_call(m_bus.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_cancel.get(),
                         TraySignals::item_registered, new TraySignals::Token(m_alive));
}

// The exported menu mirrors the GtkMenu entry by entry; its "clicked" events mark the
// activations that come from the host's menu.
bool GtkTrayIcon::watch_host_clicks() {
  DbusmenuServer* server = nullptr;
  g_object_get(m_indicator.get(), "dbus-menu-server", &server, nullptr);
  if (!server) return false;
  DbusmenuMenuitem* root = nullptr;
  g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
  g_object_unref(server);
  if (!root) return false;
  bool mirrored = true;
  GList* exported = indicator_api().menuitem_get_children(root);
  const auto& items = m_builder.menu.items;
  if (g_list_length(exported) != items.size()) mirrored = false;
  std::size_t index = 0;
  for (GList* entry = exported; mirrored && entry; entry = entry->next, ++index) {
    auto* item = static_cast<DbusmenuMenuitem*>(entry->data);
    const char* label = indicator_api().menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
    if (g_strcmp0(label, items[index].text.c_str()) != 0) mirrored = false;
  }
  if (mirrored)
    for (GList* entry = exported; entry; entry = entry->next)
      g_signal_connect(entry->data, DBUSMENU_MENUITEM_SIGNAL_EVENT "::" DBUSMENU_MENUITEM_EVENT_ACTIVATED,
                       G_CALLBACK(TraySignals::host_event), this);
  m_watched_root = ObjectRef<DbusmenuMenuitem>::adopt(root);
  return mirrored;
}

void GtkTrayIcon::set_tooltip(std::string tooltip) {
  m_builder.tooltip = std::move(tooltip);
  if (!m_indicator) return;
  indicator_api().set_icon_full(m_indicator.get(), m_icon_path.c_str(), m_builder.tooltip.c_str());
  indicator_api().set_title(m_indicator.get(), m_builder.tooltip.c_str());
}

GtkTrayIcon::~GtkTrayIcon() {
  *m_alive = nullptr;
  if (m_cancel) g_cancellable_cancel(m_cancel.get());
  if (m_watcher_watch) g_bus_unwatch_name(m_watcher_watch);
  if (m_retry_source) g_source_remove(m_retry_source);
  if (m_watched_root) {
    for (GList* entry = indicator_api().menuitem_get_children(m_watched_root.get()); entry; entry = entry->next)
      g_signal_handlers_disconnect_by_data(entry->data, this);
  }
  if (m_indicator) {
    g_signal_handlers_disconnect_by_data(m_indicator.get(), this);
    indicator_api().set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
  }
  if (m_menu) gtk_widget_destroy(m_menu.get());
  if (!m_icon_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_icon_dir, ignored);
  }
}

}  // namespace quorvin::platform::gtk
