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

namespace quorvin::platform::gtk {
namespace {

struct ItemBinding {
  GtkTrayIcon* tray;
  std::string id;
};

Result<std::filesystem::path> make_private_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = runtime && runtime[0] == '/' ? runtime : g_get_tmp_dir();
  std::string pattern = (base / "quorvin-tray-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return make_error(std::string("无法创建托盘图标目录：") + std::strerror(errno));
  return std::filesystem::path(pattern);  // mkdtemp makes it 0700
}

Result<void> write_private_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(std::string("无法写入托盘图标：") + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto text = std::string("无法写入托盘图标：") + std::strerror(errno);
      ::close(fd);
      return make_error(text);
    }
    done += std::size_t(n);
  }
  ::close(fd);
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
};

Result<std::shared_ptr<GtkTrayIcon>> GtkTrayIcon::create(GtkApp& app, TrayBuilder builder) {
  if (builder.id.empty()) return make_error("托盘图标缺少标识");
  if (!builder.icon) return make_error("托盘图标缺少图像");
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

  m_indicator = ObjectRef<AppIndicator>::adopt(
      app_indicator_new(m_builder.id.c_str(), m_icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  AppIndicator* indicator = m_indicator.get();
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(TraySignals::connection_changed),
                   this);
  app_indicator_set_icon_full(indicator, m_icon_path.c_str(), m_builder.tooltip.c_str());
  app_indicator_set_title(indicator, m_builder.tooltip.c_str());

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
  app_indicator_set_menu(indicator, GTK_MENU(m_menu.get()));
  if (secondary_target && watch_host_clicks()) {
    m_secondary_target = secondary_target;
    app_indicator_set_secondary_activate_target(indicator, secondary_target);
  }
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return success();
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
  GList* exported = dbusmenu_menuitem_get_children(root);
  const auto& items = m_builder.menu.items;
  if (g_list_length(exported) != items.size()) mirrored = false;
  std::size_t index = 0;
  for (GList* entry = exported; mirrored && entry; entry = entry->next, ++index) {
    auto* item = DBUSMENU_MENUITEM(entry->data);
    const char* label = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
    if (g_strcmp0(label, items[index].text.c_str()) != 0) mirrored = false;
  }
  if (mirrored)
    for (GList* entry = exported; entry; entry = entry->next)
      g_signal_connect(entry->data, DBUSMENU_MENUITEM_SIGNAL_EVENT "::" DBUSMENU_MENUITEM_EVENT_ACTIVATED,
                       G_CALLBACK(TraySignals::host_event), this);
  m_watched_root = ObjectRef<DbusmenuMenuitem>::adopt(root);
  return mirrored;
}

GtkTrayIcon::~GtkTrayIcon() {
  if (m_watched_root) {
    for (GList* entry = dbusmenu_menuitem_get_children(m_watched_root.get()); entry; entry = entry->next)
      g_signal_handlers_disconnect_by_data(entry->data, this);
  }
  if (m_indicator) {
    g_signal_handlers_disconnect_by_data(m_indicator.get(), this);
    app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
  }
  if (m_menu) gtk_widget_destroy(m_menu.get());
  if (!m_icon_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_icon_dir, ignored);
  }
}

}  // namespace quorvin::platform::gtk
