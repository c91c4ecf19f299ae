// The program's entry point: the GTK platform, then start-up.

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "capture/helper/embedded_helper.hpp"
#include "capture/screenshot_capture.hpp"
#include "context/remembered_login.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/startup_marks.hpp"
#include "shell/run_app.hpp"
#include "shell/test_hooks.hpp"
#include "updater/update_config.hpp"

int main() {
  quorvin::platform::gtk::Options options;
#ifdef QUORVIN_TEST_HOOKS
  // Test builds only: end-to-end tests drive the window through WebKitWebDriver.
  if (const char* automation = std::getenv("QUORVIN_AUTOMATION"); automation && std::string_view(automation) == "1")
    options.automation = true;
  if (const char* mock = std::getenv("QUORVIN_MOCK_CAPTURE"); mock && std::string_view(mock) == "1")
    options.mock_capture = true;
  // A program test's script for window "main" (a file), run where no WebDriver session may be.
  if (const char* script = std::getenv("QUORVIN_TEST_PAGE_SCRIPT"); script && *script) {
    std::ifstream file(script, std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || !file.is_open() || source.empty())
      std::cerr << "QUORVIN_TEST_PAGE_SCRIPT 无法读取：" << script << '\n';
    else
      options.test_page_script = std::move(source);
  }
  if (const char* ephemeral = std::getenv("QUORVIN_EPHEMERAL"); ephemeral && std::string_view(ephemeral) == "1")
    options.ephemeral = true;
  if (const char* probe = std::getenv("QUORVIN_STARTUP_PROBE")) {
    options.startup_probe = probe;
    quorvin::platform::set_startup_marks_file(probe);
    quorvin::platform::startup_mark("native:main");
  }
  // A keyring that keeps every call waiting, as a locked one with its prompt open does.
  if (const char* delay = std::getenv("QUORVIN_TEST_KEYRING_DELAY_MS"); delay && *delay)
    quorvin::context::delay_system_credential_store(std::chrono::milliseconds(std::atol(delay)));
  // A private stand-in for end-to-end tests; only the loopback interface is taken.
  if (const char* service = std::getenv("QUORVIN_TEST_SERVICE_URL"); service && *service) {
    if (auto url = quorvin::shell::loopback_service_url(service)) options.test_service_url = *url;
    else std::cerr << "QUORVIN_TEST_SERVICE_URL 被拒绝（只接受回环地址上的 http 或 https）：" << service << '\n';
  }
  // Peer connections gather candidates on these addresses only (comma-separated IP literals),
  // so a test's transfer stays on loopback or inside its network namespace.
  if (const char* addresses = std::getenv("QUORVIN_PEER_ADDRESSES"); addresses && *addresses) {
    std::string_view list(addresses);
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string address(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      unsigned char parsed[16];
      if (inet_pton(AF_INET, address.c_str(), parsed) == 1 || inet_pton(AF_INET6, address.c_str(), parsed) == 1)
        options.peer_addresses.push_back(address);
      else
        std::cerr << "QUORVIN_PEER_ADDRESSES 中的地址无效，已忽略：" << address << '\n';
    }
  }
  // A test-hook interface checks for updates: without a private server below, the updater
  // points at a closed loopback port, so no test ever looks up the configured origin.
  {
    auto config = quorvin::updater::build_update_config();
    config.origin = "https://127.0.0.1:9";
    quorvin::updater::set_program_update_config(std::move(config));
  }
#ifndef NDEBUG
  // A private update server trusted through a test CA, and a shorter watchdog; non-release only.
  if (const char* origin = std::getenv("QUORVIN_TEST_UPDATE_ORIGIN"); origin && *origin) {
    if (auto checked = quorvin::shell::loopback_update_origin(origin)) {
      auto config = quorvin::updater::build_update_config();
      config.origin = *checked;
      if (const char* ca = std::getenv("QUORVIN_TEST_UPDATE_CA"); ca && *ca) config.extra_ca_file = ca;
      if (const char* delay = std::getenv("QUORVIN_TEST_UPDATE_WATCHDOG_MS"); delay && *delay)
        config.watchdog_delay = std::chrono::milliseconds(std::atol(delay));
      quorvin::updater::set_program_update_config(std::move(config));
    } else {
      std::cerr << "QUORVIN_TEST_UPDATE_ORIGIN 被拒绝（只接受回环地址上的 https 源）：" << origin << '\n';
    }
  }
#endif
#endif
  quorvin::capture::set_capture_helper_program(quorvin::capture::embedded_helper_program());
  auto backend = quorvin::platform::gtk::make_backend(options);
  int code = quorvin::shell::run_app(*backend);
  // The application is gone and everything it keeps is on disk. Worker threads are detached (a
  // job may wait on a dialog or the network), so the process ends here rather than run static
  // destructors under a job that still uses what they destroy.
  std::fflush(nullptr);
  std::_Exit(code);
}
