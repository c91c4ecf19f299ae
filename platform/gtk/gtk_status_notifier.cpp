// The tray icon as our own StatusNotifierItem on the session bus, its menu exported through
// libdbusmenu-glib.
//
// The item is not a menu (ItemIsMenu false): the host shows the exported menu on a right click
// and calls Activate on a left click, which is reported as a left click released, as is the
// host's SecondaryActivate (a middle click on most desktops). A host that asks the item to show
// its own menu (ContextMenu) gets a GTK menu of the same entries at the pointer. There is no
// pointer enter, move or leave event in the protocol.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "platform/gtk/gtk_app.hpp"
#include "platform/atomic_file.hpp"
#include "platform/shared_library.hpp"

namespace quorvin::platform::gtk {
namespace {

using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, HandleDeleter<GDBusNodeInfo, g_dbus_node_info_unref>>;

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";

constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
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

// The menu library, opened when the first tray is built: nothing else needs it
// (platform/shared_library.hpp).
struct MenuApi {
  decltype(&::dbusmenu_server_new) server_new = nullptr;
  decltype(&::dbusmenu_server_set_root) server_set_root = nullptr;
  decltype(&::dbusmenu_menuitem_new) item_new = nullptr;
  decltype(&::dbusmenu_menuitem_property_set) property_set = nullptr;
  decltype(&::dbusmenu_menuitem_property_set_bool) property_set_bool = nullptr;
  decltype(&::dbusmenu_menuitem_child_append) child_append = nullptr;
};

const Result<MenuApi>& load_menu_api() {
  static const Result<MenuApi> loaded = []() -> Result<MenuApi> {
    auto menu = SharedLibrary::open("libdbusmenu-glib.so.4");
    if (!menu) return menu.error();
    MenuApi api;
    menu->bind(api.server_new, "dbusmenu_server_new");
    menu->bind(api.server_set_root, "dbusmenu_server_set_root");
    menu->bind(api.item_new, "dbusmenu_menuitem_new");
    menu->bind(api.property_set, "dbusmenu_menuitem_property_set");
    menu->bind(api.property_set_bool, "dbusmenu_menuitem_property_set_bool");
    menu->bind(api.child_append, "dbusmenu_menuitem_child_append");
    if (auto bound = menu->complete(); !bound) return bound.error();
    return api;
  }();
  return loaded;
}

// Only after load_menu_api() succeeded: a tray exists only behind that check.
const MenuApi& menu_api() { return load_menu_api().value(); }

// A D-Bus object path element: letters, digits and "_".
std::string path_element(const std::string& id) {
  std::string element = id;
  for (char& c : element)
    if (!g_ascii_isalnum(c) && c != '_') c = '_';
  return element;
}

Result<std::filesystem::path> make_private_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = runtime && runtime[0] == '/' ? runtime : g_get_tmp_dir();
  std::string pattern = (base / "quorvin-tray-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return make_error(std::string("无法创建托盘图标目录：") + std::strerror(errno));
  return std::filesystem::path(pattern);  // mkdtemp makes it 0700
}

// The icon as the protocol's pixmap: ARGB32 in network byte order, rows without padding.
Result<GtkTrayIcon::Pixmap> decode_pixmap(const std::vector<std::uint8_t>& png) {
  auto loader = ObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  ErrorSlot error;
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) ||
      !gdk_pixbuf_loader_close(loader.get(), error.out()))
    return make_error("托盘图标无法解码：" + error.message());
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3)
    return make_error("托盘图标无法解码");
  GtkTrayIcon::Pixmap pixmap;
  pixmap.width = gdk_pixbuf_get_width(pixbuf);
  pixmap.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  pixmap.argb.reserve(std::size_t(pixmap.width) * std::size_t(pixmap.height) * 4);
  for (int y = 0; y < pixmap.height; ++y) {
    const guchar* row = pixels + std::ptrdiff_t(y) * stride;
    for (int x = 0; x < pixmap.width; ++x) {
      const guchar* p = row + std::ptrdiff_t(x) * channels;
      pixmap.argb.insert(pixmap.argb.end(), {alpha ? p[3] : guchar(255), p[0], p[1], p[2]});
    }
  }
  return pixmap;
}

GVariant* pixmap_variant(const GtkTrayIcon::Pixmap& pixmap) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (!pixmap.argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

struct TraySignals {
  static GtkTrayIcon& tray(gpointer data) { return *static_cast<GtkTrayIcon*>(data); }

  static void report_activation(GtkTrayIcon& tray) {
    if (tray.m_builder.on_icon_event)
      tray.m_builder.on_icon_event(tray.m_app,
                                   TrayIconEvent{TrayIconEvent::Kind::click, MouseButton::left, ButtonState::up});
  }

  static void report_menu(GtkTrayIcon& tray, const std::string& id) {
    if (tray.m_builder.on_menu_event) tray.m_builder.on_menu_event(tray.m_app, id);
  }

  static void method(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = tray(data);
    // Answered first: a handler may end the loop (or the program), and the host waits for it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(name, "Activate") == 0 || g_strcmp0(name, "SecondaryActivate") == 0) {
      report_activation(self);
    } else if (g_strcmp0(name, "ContextMenu") == 0) {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      self.show_context_menu(x, y);
    }
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                            gpointer data) {
    auto& self = tray(data);
    const auto& builder = self.m_builder;
    if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
    if (g_strcmp0(name, "Id") == 0) return g_variant_new_string(builder.id.c_str());
    if (g_strcmp0(name, "Title") == 0) return g_variant_new_string(builder.tooltip.c_str());
    if (g_strcmp0(name, "Status") == 0) return g_variant_new_string(self.m_active ? "Active" : "Passive");
    if (g_strcmp0(name, "WindowId") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(name, "IconName") == 0) return g_variant_new_string(self.m_icon_path.c_str());
    if (g_strcmp0(name, "IconPixmap") == 0) return pixmap_variant(self.m_pixmap);
    if (g_strcmp0(name, "IconThemePath") == 0 || g_strcmp0(name, "OverlayIconName") == 0 ||
        g_strcmp0(name, "AttentionIconName") == 0)
      return g_variant_new_string("");
    if (g_strcmp0(name, "ToolTip") == 0)
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           builder.tooltip.c_str(), "");
    if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
    if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(self.menu_path().c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  static void menu_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto& self = tray(data);
    for (const auto& [exported, id] : self.m_menu_items)
      if (exported.get() == item) return report_menu(self, id);
  }

  struct PopupBinding {
    GtkTrayIcon* tray;
    std::string id;
  };
  static void popup_item_activated(GtkMenuItem*, gpointer data) {
    auto& binding = *static_cast<PopupBinding*>(data);
    report_menu(*binding.tray, binding.id);
  }
  static void free_popup_binding(gpointer data, GClosure*) { delete static_cast<PopupBinding*>(data); }

  static void watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto& self = tray(data);
    self.m_watcher_present = true;
    self.register_item();
  }

  static void watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto& self = tray(data);
    self.m_watcher_present = false;
    ++self.m_registrations;  // a reply still under way belongs to the watcher that left
    self.m_connection = GtkTrayIcon::Connection::disconnected;
  }

  // Replies may come after the tray is gone: they carry a token that the tray clears, and the
  // registration they answer.
  struct Pending {
    std::shared_ptr<GtkTrayIcon*> alive;
    unsigned registration;
  };

  static void item_registered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    ErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    GtkTrayIcon* self = *pending->alive;
    if (!self || pending->registration != self->m_registrations) return;
    self->m_connection = reply ? GtkTrayIcon::Connection::connected : GtkTrayIcon::Connection::disconnected;
  }
};

const GDBusInterfaceVTable item_vtable = {TraySignals::method, TraySignals::property, nullptr, {}};

Result<std::shared_ptr<GtkTrayIcon>> GtkTrayIcon::create(GtkApp& app, TrayBuilder builder) {
  if (builder.id.empty()) return make_error("托盘图标缺少标识");
  if (!builder.icon) return make_error("托盘图标缺少图像");
  if (const auto& api = load_menu_api(); !api) return api.error();
  std::shared_ptr<GtkTrayIcon> tray(new GtkTrayIcon(app, std::move(builder)));
  if (auto built = tray->build(); !built) return built.error();
  return tray;
}

std::string GtkTrayIcon::menu_path() const { return m_item_path + "/Menu"; }

Result<void> GtkTrayIcon::build() {
  auto pixmap = decode_pixmap(m_builder.icon->bytes);
  if (!pixmap) return pixmap.error();
  m_pixmap = std::move(*pixmap);
  // A host may load the icon from a file: a private directory keeps others from swapping it.
  auto dir = make_private_dir();
  if (!dir) return dir.error();
  m_icon_dir = *dir;
  m_icon_path = m_icon_dir / "icon.png";
  if (auto written = replace_file_atomically(m_icon_path, std::span<const std::uint8_t>(m_builder.icon->bytes), false);
      !written)
    return make_error("无法写入托盘图标：" + written.message());
  m_item_path = "/StatusNotifierItem/" + path_element(m_builder.id);
  build_menus();

  ErrorSlot bus_error;
  m_bus = ObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  if (!m_bus) {
    m_connection = Connection::disconnected;  // no bus, no host: the tray counts as absent
    return success();
  }
  // The menu server exports itself on the same shared connection once its own look-up of the
  // bus returns, which is queued before the item's registration below can be answered.
  m_menu_server = ObjectRef<DbusmenuServer>::adopt(menu_api().server_new(menu_path().c_str()));
  menu_api().server_set_root(m_menu_server.get(), m_menu_root.get());

  ErrorSlot error;
  NodeInfoPtr node(g_dbus_node_info_new_for_xml(item_xml, error.out()));
  if (!node) return make_error("托盘图标无法注册：" + error.message());
  m_object = g_dbus_connection_register_object(m_bus.get(), m_item_path.c_str(), node->interfaces[0], &item_vtable,
                                               this, nullptr, error.out());
  if (!m_object) return make_error("托盘图标无法注册：" + error.message());
  m_cancel = ObjectRef<GCancellable>::adopt(g_cancellable_new());
  // Reports the watcher's absence at once when it is not on the bus, and its every return.
  m_watcher_watch =
      g_bus_watch_name_on_connection(m_bus.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     TraySignals::watcher_appeared, TraySignals::watcher_vanished, this, nullptr);
  return success();
}

void GtkTrayIcon::build_menus() {
  m_menu_root = ObjectRef<DbusmenuMenuitem>::adopt(menu_api().item_new());
  m_popup = ObjectRef<GtkWidget>::retain(gtk_menu_new());
  for (const auto& item : m_builder.menu.items) {
    auto exported = ObjectRef<DbusmenuMenuitem>::adopt(menu_api().item_new());
    menu_api().property_set(exported.get(), DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
    menu_api().property_set_bool(exported.get(), DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    g_signal_connect(exported.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(TraySignals::menu_item_activated), this);
    menu_api().child_append(m_menu_root.get(), exported.get());
    m_menu_items.emplace_back(std::move(exported), item.id);

    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect_data(widget, "activate", G_CALLBACK(TraySignals::popup_item_activated),
                          new TraySignals::PopupBinding{this, item.id}, TraySignals::free_popup_binding,
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(m_popup.get()), widget);
  }
  gtk_widget_show_all(m_popup.get());
}

// At the point the host names, in root-window coordinates: a D-Bus call is no input event
// that GTK could place the menu by.
void GtkTrayIcon::show_context_menu(int x, int y) {
  if (!m_popup || m_builder.menu.items.empty()) return;
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(m_popup.get()), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

// Also on every return of the watcher: a watcher started again knows no items. A second
// registration of the same item is harmless to a watcher.
void GtkTrayIcon::register_item() {
  unsigned registration = ++m_registrations;
  g_dbus_connection_call(m_bus.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", m_item_path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_cancel.get(),
                         TraySignals::item_registered, new TraySignals::Pending{m_alive, registration});
}

// The tooltip is also the item's title; hosts read both again on their signals.
void GtkTrayIcon::set_tooltip(std::string tooltip) {
  m_builder.tooltip = std::move(tooltip);
  if (!m_object) return;
  for (const char* signal : {"NewToolTip", "NewTitle"})
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, m_item_path.c_str(), item_interface, signal, nullptr, nullptr);
}

GtkTrayIcon::~GtkTrayIcon() {
  *m_alive = nullptr;
  if (m_cancel) g_cancellable_cancel(m_cancel.get());
  if (m_watcher_watch) g_bus_unwatch_name(m_watcher_watch);
  if (m_object) {
    m_active = false;
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, m_item_path.c_str(), item_interface, "NewStatus",
                                  g_variant_new("(s)", "Passive"), nullptr);
    g_dbus_connection_unregister_object(m_bus.get(), m_object);
  }
  for (auto& [exported, id] : m_menu_items) g_signal_handlers_disconnect_by_data(exported.get(), this);
  if (m_popup) gtk_widget_destroy(m_popup.get());
  if (!m_icon_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_icon_dir, ignored);
  }
}

}  // namespace quorvin::platform::gtk
