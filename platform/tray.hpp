/*
 * Plain data that describes a tray icon, its menu and its pointer events, plus the interface to a
 * live icon. A caller starts from tray_builder_new, fills in the rest of the TrayBuilder and sets
 * its two handlers. Both handlers are handed the App, so they need not capture it. A menu choice
 * is reported as an item id string, not as a MenuItem, so ids must differ for a handler to tell
 * items apart.
 */
#pragma once
// The tray icon and its menu.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.hpp"
#include "platform/result.hpp"

namespace quorvin::platform {

class App;

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct Menu {
  std::vector<MenuItem> items;
};

Result<MenuItem> menu_item_new(std::string id, std::string text, bool enabled, std::optional<std::string> accelerator);
Result<Menu> menu_new_with_items(std::vector<MenuItem> items);

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

using TrayMenuHandler = std::function<void(App& app, const std::string& item_id)>;
using TrayIconHandler = std::function<void(App& app, const TrayIconEvent& event)>;

struct TrayBuilder {
  std::string id;
  std::optional<PngImage> icon;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  // Both handlers start empty, and calling an empty std::function throws std::bad_function_call,
  // so test each one before the call.
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

inline TrayBuilder tray_builder_new(std::string id) {
  TrayBuilder builder;
  builder.id = std::move(id);
  return builder;
}
inline void tray_set_tooltip(TrayBuilder& builder, std::string tooltip) { builder.tooltip = std::move(tooltip); }

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  /// Replaces the tooltip (the indicator's title). Main thread only.
  virtual void set_tooltip(std::string tooltip) = 0;
};

}  // namespace quorvin::platform
