#pragma once
// GUI tests: a stand-in StatusNotifierWatcher and host on the session bus. It records the
// items that register and can read and click their menus over com.canonical.dbusmenu, as a
// desktop's tray would.
//
// Its calls block until the item answers, and the item answers from the application's main
// loop: call them from a worker thread while the main thread pumps.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace quorvin::platform::gtk::testing {

class FakeTrayHost {
 public:
  struct Item {
    std::string bus_name;
    std::string object_path;
  };

  /// Connects to the session bus of this process and takes the watcher's name.
  static Result<std::unique_ptr<FakeTrayHost>> start();
  ~FakeTrayHost();

  std::vector<Item> items() const;
  /// Forgets the items registered so far (a test that starts the application again).
  void forget_items();
  /// Waits until an item whose object path ends with `id` registered.
  Result<Item> wait_for_item(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  /// The labels of the item's top-level menu entries, in order.
  Result<std::vector<std::string>> menu_labels(const Item& item);
  /// Clicks the top-level menu entry with `label`.
  Result<void> click(const Item& item, const std::string& label);
  /// The item's title (its tooltip text), read from its properties now.
  Result<std::string> title(const Item& item);
  /// The host's activation of the icon (a left click on most desktops).
  Result<void> activate(const Item& item);
  /// The host's secondary activation of the icon (a middle click on most desktops).
  Result<void> secondary_activate(const Item& item);
  /// Asks the item to show its own menu (what some hosts do on a right click).
  Result<void> context_menu(const Item& item, int x, int y);
  /// A property of the item's org.kde.StatusNotifierItem interface.
  Result<std::string> property_text(const Item& item, const std::string& name);

  struct State;  // internal

 private:
  explicit FakeTrayHost(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};

}  // namespace quorvin::platform::gtk::testing
