// A stand-in tray host as its own process, for tests that run the real program. It serves
// the StatusNotifier watcher on the session bus and answers commands on standard input,
// one line each: "wait <id>", "labels", "title", "click <label>", "activate" (the icon's left
// click), "forget" (the items registered so far). Every answer is one line: "ok ..." or "error ...".

#include <glib.h>

#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "platform/glib_handles.hpp"
#include "platform/gtk/testing/fake_tray_host.hpp"

using quorvin::platform::gtk::testing::FakeTrayHost;

int main() {
  auto host = FakeTrayHost::start();
  if (!host) {
    std::cout << "error " << host.message() << std::endl;
    return 1;
  }
  quorvin::platform::glib::GMainLoopPtr owned_loop(g_main_loop_new(nullptr, FALSE));
  GMainLoop* loop = owned_loop.get();
  std::thread commands([&] {
    std::optional<FakeTrayHost::Item> item;
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
      auto space = line.find(' ');
      auto verb = line.substr(0, space);
      auto rest = space == std::string::npos ? std::string() : line.substr(space + 1);
      if (verb == "forget") {
        (*host)->forget_items();
        item.reset();
        std::cout << "ok" << std::endl;
      } else if (verb == "wait") {
        auto found = (*host)->wait_for_item(rest);
        if (found) item = *found;
        std::cout << (found ? "ok" : "error " + found.message()) << std::endl;
      } else if (!item) {
        std::cout << "error no item yet" << std::endl;
      } else if (verb == "labels") {
        auto labels = (*host)->menu_labels(*item);
        if (!labels) {
          std::cout << "error " << labels.message() << std::endl;
          continue;
        }
        std::string joined;
        for (const auto& label : *labels) joined += (joined.empty() ? "" : "|") + label;
        std::cout << "ok " << joined << std::endl;
      } else if (verb == "title") {
        auto title = (*host)->title(*item);
        std::cout << (title ? "ok " + *title : "error " + title.message()) << std::endl;
      } else if (verb == "activate") {
        auto activated = (*host)->activate(*item);
        std::cout << (activated ? "ok" : "error " + activated.message()) << std::endl;
      } else if (verb == "click") {
        auto clicked = (*host)->click(*item, rest);
        std::cout << (clicked ? "ok" : "error " + clicked.message()) << std::endl;
      } else {
        std::cout << "error unknown command" << std::endl;
      }
    }
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  commands.join();
  return 0;
}
