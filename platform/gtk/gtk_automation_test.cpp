// WebKitWebDriver drives a program on the GTK backend (testing/automation_fixture.cpp): the
// session gets the application's name, reaches the main window's page and ends by closing it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/gtk/testing/gui_session.hpp"

namespace quorvin::platform::gtk {
namespace {

using Json = nlohmann::json;

// Whether a process of ours runs the fixture binary.
bool fixture_running() {
  // Each entry of /proc is tried. Reading the exe link fails for entries that are not processes
  // and for processes that may not be inspected, so an error skips that entry instead of ending
  // the search. If /proc itself cannot be opened, the loop has no entries and the answer is false.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::error_code ignored;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ignored);
    if (!ignored && exe == std::filesystem::path(QUORVIN_AUTOMATION_FIXTURE)) return true;
  }
  return false;
}

int free_port() {
  // Binding to port 0 lets the kernel choose an unused port, and getsockname reads back which one.
  // The socket is closed before returning so that the driver can bind the same number.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// One HTTP/1.1 exchange with the driver on 127.0.0.1; answers the body's JSON or nullopt.
std::optional<Json> http(int port, const std::string& method, const std::string& path, const Json& body = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The limit applies to each recv, so a driver that accepts the connection and then stays silent
  // fails the exchange after 60 seconds instead of hanging the test.
  timeval timeout{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::nullopt;
  }
  auto text = body.is_null() ? std::string() : body.dump();
  auto request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                 "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[4096];
  // The request asks for "Connection: close", so the end of the answer is the end of the stream:
  // recv returns 0 then, or -1 on the timeout, and either ends the loop.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, std::size_t(n));
  close(fd);
  auto start = response.find("\r\n\r\n");
  if (start == std::string::npos) return std::nullopt;
  // Parsing starts 4 characters past the blank line's start, at the body. With exceptions turned
  // off, malformed text gives a discarded value, which becomes nullopt.
  auto json = Json::parse(response.substr(start + 4), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

TEST(GtkAutomation, WebDriverSessionDrivesTheMainWindow) {
  auto session = testing::GuiSession::start();
  ASSERT_TRUE(session) << session.message();
  int port = free_port();
  pid_t driver = fork();
  if (driver == 0) {
    // The driver gets SIGTERM when the test process dies, so a failed assertion that skips the
    // kill at the end does not leave it running for good.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    auto option = "--port=" + std::to_string(port);
    execlp("WebKitWebDriver", "WebKitWebDriver", option.c_str(), nullptr);
    // Reached only when execlp failed. _exit ends the child without running the exit handlers it
    // inherited from the test process.
    _exit(127);
  }
  std::optional<Json> status;
  // Until the driver listens, connecting is refused and http answers nullopt at once, so 200 tries
  // 25 ms apart give it about 5 seconds.
  for (int i = 0; i < 200 && !(status = http(port, "GET", "/status")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(status) << "WebKitWebDriver did not start";

  // Nested pairs that begin with a string become JSON objects. The empty argument list has to be
  // written Json::array(), because empty braces would give null.
  Json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"browserName", "quorvin"},
          {"webkitgtk:browserOptions", {{"binary", QUORVIN_AUTOMATION_FIXTURE}, {"args", Json::array()}}}}}}}};
  auto created = http(port, "POST", "/session", capabilities);
  ASSERT_TRUE(created);
  ASSERT_TRUE((*created)["value"].contains("sessionId")) << created->dump();
  EXPECT_EQ((*created)["value"]["capabilities"]["browserName"], "quorvin");
  EXPECT_EQ((*created)["value"]["capabilities"]["browserVersion"], "0.2.7");
  auto id = (*created)["value"]["sessionId"].get<std::string>();
  EXPECT_TRUE(fixture_running());

  auto url = http(port, "GET", "/session/" + id + "/url");
  ASSERT_TRUE(url);
  EXPECT_EQ((*url)["value"], "quorvin://localhost/index.html");
  auto result = http(port, "POST", "/session/" + id + "/execute/sync",
                     Json{{"script", "return [isSecureContext, document.getElementById('text').textContent]"},
                          {"args", Json::array()}});
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["value"], (Json{true, "讯岚"}));

  // Ending the session closes the window, which ends the program; the driver answers null.
  auto ended = http(port, "DELETE", "/session/" + id);
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["value"], nullptr) << ended->dump();
  bool exited = false;
  // The program ends on its own time after the driver has answered, so its process is polled for
  // up to 400 times 25 ms, about 10 seconds.
  for (int i = 0; i < 400 && !(exited = !fixture_running()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(exited) << "the program did not end with its window";

  kill(driver, SIGTERM);
  waitpid(driver, nullptr, 0);
}

}  // namespace
}  // namespace quorvin::platform::gtk
