/*
 * Turns shortcut text into a HotKey and back, and passes registrations on to the desktop's
 * facility. The plugin's setup has to run first: it asks the App for a facility wired to the
 * handler and stores it as managed state. The functions at the end look that state up on each
 * call. Before the setup, or with no facility, availability is false and registering or
 * unregistering returns an error.
 */
#include "platform/global_shortcut.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quorvin::platform {
namespace {

constexpr std::pair<std::string_view, HotKey::Modifier> modifier_names[] = {
    {"control", HotKey::control}, {"alt", HotKey::alt}, {"super", HotKey::super}, {"shift", HotKey::shift}};

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char holding a UTF-8 byte can have,
  // hence the cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Unlike the modifiers, the key is matched with its exact case: "KeyA" passes, "keya" and "Keya"
// do not.
bool is_key(std::string_view part) {
  if (part.size() == 4 && part.substr(0, 3) == "Key") return part[3] >= 'A' && part[3] <= 'Z';
  if (part.size() == 6 && part.substr(0, 5) == "Digit") return part[5] >= '0' && part[5] <= '9';
  return false;
}

// nullptr stands both for a plugin that was not set up and for a desktop without a facility.
std::shared_ptr<GlobalShortcutFacility> facility_of(App& app) {
  auto state = app.state<GlobalShortcuts>();
  return state ? state->facility : nullptr;
}

}  // namespace

// "shift+Control+KeyA" splits into three parts, sets bits 8 and 1 (modifiers 9), and comes back
// from hotkey_text as "Control+Shift+KeyA". A key without modifiers is accepted. Empty parts are
// kept, so "", "+KeyA" and "Alt++KeyA" all give none.
std::optional<HotKey> hotkey_parse(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  HotKey hotkey;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto name = lower(parts[i]);
    auto it = std::find_if(std::begin(modifier_names), std::end(modifier_names),
                           [&](const auto& entry) { return entry.first == name; });
    if (it == std::end(modifier_names) || (hotkey.modifiers & it->second)) return std::nullopt;
    hotkey.modifiers |= it->second;
  }
  if (!is_key(parts.back())) return std::nullopt;
  hotkey.key = std::string(parts.back());
  return hotkey;
}

std::string hotkey_text(const HotKey& hotkey) {
  static constexpr std::pair<HotKey::Modifier, std::string_view> names[] = {
      {HotKey::control, "Control"}, {HotKey::alt, "Alt"}, {HotKey::super, "Super"}, {HotKey::shift, "Shift"}};
  std::string text;
  for (const auto& [bit, name] : names)
    if (hotkey.modifiers & bit) text.append(name).append("+");
  return text + hotkey.key;
}

Plugin plugin_global_shortcut(GlobalShortcutHandler handler) {
  return {"global-shortcut", [handler = std::move(handler)](App& app) -> Result<void> {
            // The facility keeps a reference to the App and its own copy of the handler, so the
            // App must outlive every delivery.
            auto deliver = [&app, handler](const HotKey& hotkey, bool pressed) { handler(app, hotkey, pressed); };
            app.manage(std::make_shared<GlobalShortcuts>(GlobalShortcuts{app.create_global_shortcuts(deliver)}));
            return {};
          }};
}

bool global_shortcut_available(App& app) {
  auto facility = facility_of(app);
  return facility && facility->available();
}

Result<void> global_shortcut_register(App& app, const HotKey& hotkey) {
  auto facility = facility_of(app);
  if (!facility) return make_error(std::string("no global shortcuts on this desktop"));
  return facility->register_hotkey(hotkey);
}

Result<void> global_shortcut_unregister(App& app, const HotKey& hotkey) {
  auto facility = facility_of(app);
  if (!facility) return make_error(std::string("no global shortcuts on this desktop"));
  return facility->unregister_hotkey(hotkey);
}

}  // namespace quorvin::platform
