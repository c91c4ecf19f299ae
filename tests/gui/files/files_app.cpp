// The cached-files GUI test program (never installed): window "main" runs page/suite.ts in
// WebKit against the program's own download, cached-file and clipboard commands, on the real GTK
// platform. Two test commands help the page: `files_test_run` runs a desktop tool (xclip,
// xdotool, gdbus) and answers its exit code and output; `files_test_env` names the test's folder
// and this program, and whether this run is the stall test (QUORVIN_FILES_TEST_STALL=1), which
// runs alone. The page reports through the hosts' `suite_report`.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "files/attachment_handles.hpp"
#include "shell/command_list.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

extern char** environ;

namespace quorvin::testing {
namespace {

using platform::Bytes;
using platform::Json;
using shell::CommandRequest;
using shell::commands::async;
using shell::commands::json;
using shell::commands::request;
using shell::commands::sync;

constexpr auto files_test_run = shell::declare<async, json>("files_test_run", request);
constexpr auto files_test_env = shell::declare<sync, json>("files_test_env");

// Runs argv (header x-test-argv, a JSON array) with the body as its standard input. With an
// input the output is not read: xclip's background half, which keeps the selection, would hold
// the pipe open.
Result<Json> run_tool(const CommandRequest& call) {
  auto header = call.headers.get("x-test-argv");
  if (!header) return make_error("x-test-argv is missing");
  auto parsed = Json::parse(*header, nullptr, false);
  if (!parsed.is_array() || parsed.empty()) return make_error("x-test-argv is no argument list");
  std::vector<std::string> words;
  for (const auto& word : parsed) words.push_back(word.get<std::string>());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto* input = std::get_if<Bytes>(&call.payload);
  const bool has_input = input && !input->empty();

  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  if (has_input)
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return make_error("cannot start " + words[0]);
  }
  if (has_input) {
    std::size_t at = 0;
    while (at < input->size()) {
      ssize_t wrote = ::write(in_pipe[1], input->data() + at, input->size() - at);
      if (wrote <= 0 && errno != EINTR) break;
      if (wrote > 0) at += static_cast<std::size_t>(wrote);
    }
  }
  ::close(in_pipe[1]);
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The output as latin-1 code points, so that binary output (an image) survives JSON.
  std::string latin;
  for (unsigned char c : out) {
    if (c < 0x80) {
      latin.push_back(static_cast<char>(c));
    } else {
      latin.push_back(static_cast<char>(0xC0 | (c >> 6)));
      latin.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return Json{{"code", WIFEXITED(status) ? WEXITSTATUS(status) : -1}, {"out", latin}};
}

std::vector<shell::CommandEntry> test_commands() {
  return {
      shell::bind(files_test_run, [](CommandRequest call) { return run_tool(call); }),
      shell::bind(files_test_env,
                  []() -> Result<Json> {
                    const char* dir = std::getenv("QUORVIN_FILES_TEST_DIR");
                    const char* program = std::getenv("QUORVIN_FILES_TEST_PROGRAM");
                    const char* stall = std::getenv("QUORVIN_FILES_TEST_STALL");
                    return Json{{"dir", dir ? dir : ""},
                                {"program", program ? program : ""},
                                {"stall", stall != nullptr && std::string(stall) == "1"}};
                  }),
      suite_report_command(),
  };
}

}  // namespace
}  // namespace quorvin::testing

int main() {
  using namespace quorvin::testing;
  HostOptions options;
  options.commands = test_commands();
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.manage = [](quorvin::platform::AppBuilder& builder) {
    builder.manage(std::make_shared<quorvin::files::AttachmentHandles>());
  };
  options.windows = {test_window("main", "index.html")};
  options.time_limit = std::chrono::seconds(150);
  return run_host(std::move(options));
}
