// The GTK opener against a private desktop: a test handler registered for http only, in
// XDG directories of the test's own, so that no browser of the machine is ever started.

#include "platform/gtk/gtk_opener.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/gtk/testing/gui_session.hpp"
#include "platform/testing/files.hpp"

namespace quorvin::platform::gtk {
namespace {

namespace fs = std::filesystem;
using quorvin::testing::write_text;

// Builds a throwaway desktop configuration with one handler script, launches an http address
// through it and compares what the script received, then expects an https address to fail for want
// of a handler. The XDG variables have to point at the test's directories before the first launch.
TEST(GtkOpener, StartsTheRegisteredHandlerAndReportsAMissingOne) {
  auto session = testing::GuiSession::start();
  ASSERT_TRUE(session) << session.message();
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/quorvin-opener-XXXXXX";
  fs::path root = ::mkdtemp(pattern);
  auto received = root / "received.txt";
  auto handler = root / "handler.sh";
  // The script writes to a .part file and renames it, so once received.txt exists its content is
  // complete and the polling below cannot read half an address.
  write_text(handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + received.string() + ".part'\nmv '" + received.string() +
                          ".part' '" + received.string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  write_text(root / "data/applications/quorvin-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n");
  write_text(root / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=quorvin-test-browser.desktop\n");
  // Stands in for the system-wide data and configuration directories, so that handlers installed
  // on the machine are not found.
  fs::create_directories(root / "empty");
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "empty").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "empty").c_str(), 1);

  EXPECT_EQ(launch_default_for_uri("http://example.com/a?b=1"), std::nullopt);
  // A successful launch means only that the handler was started, so its output is polled for.
  // After 20 seconds the loop gives up and the comparison fails on an empty string.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(received) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(received);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "http://example.com/a?b=1");

  // Nothing handles https here.
  auto failure = launch_default_for_uri("https://example.com/");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, 31);

  // With an error code argument, a failed cleanup does not throw and fail the test.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace quorvin::platform::gtk
