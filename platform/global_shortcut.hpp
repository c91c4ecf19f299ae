#pragma once
// System-wide key combinations: their text form, and registration with the desktop. The
// plugin owns the desktop's facility and calls one handler for every press and release of a
// registered combination. On a desktop without such a facility every registration fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace quorvin::platform {

/// A global shortcut: modifier set and key ("KeyA".."KeyZ", "Digit0".."Digit9").
struct HotKey {
  enum Modifier : std::uint8_t { control = 1, alt = 2, super = 4, shift = 8 };
  std::uint8_t modifiers = 0;
  std::string key;
  bool operator==(const HotKey&) const = default;
};

/// "Control", "Alt", "Super" and "Shift" (any case, each at most once) and one key, joined by
/// "+". None for anything else.
std::optional<HotKey> hotkey_parse(std::string_view text);
/// The canonical text: modifiers in the order above, then the key.
std::string hotkey_text(const HotKey& hotkey);

/// What the desktop offers; the platform implements it.
class GlobalShortcutFacility {
 public:
  virtual ~GlobalShortcutFacility() = default;
  /// Fails when the desktop refuses the combination (another client holds it).
  virtual Result<void> register_hotkey(const HotKey& hotkey) = 0;
  virtual Result<void> unregister_hotkey(const HotKey& hotkey) = 0;
  /// Whether the desktop offers global shortcuts at all (asked again each time: a desktop
  /// service may come or go).
  virtual bool available() { return true; }
};

/// Called for each press (`pressed` true) and release of a registered combination.
using GlobalShortcutHandler = std::function<void(App& app, const HotKey& hotkey, bool pressed)>;

/// The plugin: creates the facility with `handler` and keeps it as managed state.
Plugin plugin_global_shortcut(GlobalShortcutHandler handler);

/// Whether the plugin found a facility on this desktop.
bool global_shortcut_available(App& app);
Result<void> global_shortcut_register(App& app, const HotKey& hotkey);
Result<void> global_shortcut_unregister(App& app, const HotKey& hotkey);

/// The managed state of the plugin.
struct GlobalShortcuts {
  std::shared_ptr<GlobalShortcutFacility> facility;  // nullptr: none on this desktop
};

}  // namespace quorvin::platform
