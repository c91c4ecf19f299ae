// A process killed with SIGKILL in the middle of a chunk write, a finish, a save copy or a store
// leaves the old or the new content at the target, never part of one, and readable records.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "platform/json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t sizes[2] = {12 * MiB + 5, 7 * MiB + 3};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Empty when `path` holds one of the two contents whole, else what is wrong.
std::string whole_content(const fs::path& path) {
  auto bytes = read_all(path);
  for (int round = 0; round < 2; ++round)
    if (bytes == std::string(sizes[round], static_cast<char>('a' + round))) return "";
  return path.string() + " holds " + std::to_string(bytes.size()) + " bytes of neither content";
}

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string data;  // the child's own temporary folder
  std::string root;
  std::string place;
};

Child start(const std::string& mode, std::string stop = "") {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string program = QUORVIN_CRASH_CHILD;
  char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), stop.empty() ? nullptr : stop.data(), nullptr};
  Child child;
  EXPECT_EQ(::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out = ::fdopen(pipe_fds[0], "r");
  char line[4096] = {};
  if (std::fgets(line, sizeof line, child.out)) {
    std::istringstream words(line);
    std::string ready;
    words >> ready >> child.data >> child.root >> child.place;
  }
  return child;
}

class CrashTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CrashTest, AKillLeavesTheOldOrTheNewContent) {
  const std::string mode = GetParam();
  // QUORVIN_TEST_SEED replays the kill times of a run that failed.
  const char* given = std::getenv("QUORVIN_TEST_SEED");
  const auto seed = given ? static_cast<std::uint32_t>(std::stoul(given)) : std::random_device{}();
  std::cout << "seed " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Four kills at a random time; the operations that rename their content into place (all but
  // a chunk write) are also killed once just before and once just after that rename.
  const bool renames = mode != "write";
  for (int run = 0; run < (renames ? 6 : 4); ++run) {
    const std::string stop = !renames || run >= 2 ? "" : run == 0 ? "before-rename" : "after-rename";
    SCOPED_TRACE("run " + std::to_string(run) + (stop.empty() ? " at a random time" : " " + stop));
    auto child = start(mode, stop);
    ASSERT_FALSE(child.data.empty() || child.root.empty()) << mode << ": the child did not get ready";
    int status = 0;
    if (stop.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random)));
    } else {
      ::waitpid(child.pid, &status, WUNTRACED);
      EXPECT_TRUE(WIFSTOPPED(status)) << mode << ": the child did not stop at the rename (status " << status << ")";
    }
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
    std::fclose(child.out);
    EXPECT_TRUE(WIFSIGNALED(status)) << mode << ": the child ended by itself (status " << status << ")";

    if (mode == "save") {
      EXPECT_EQ(whole_content(child.place), "") << mode;
      for (const char* file : {"a", "b"}) {
        auto record = read_all(fs::path(child.root) / "user_1" / file / "export.json");
        if (record.empty()) continue;  // b is saved from the second round on
        auto parsed = quorvin::platform::Json::parse(record, nullptr, false);
        EXPECT_TRUE(parsed.is_string() && parsed.get<std::string>() == child.place) << mode << ": " << record;
      }
    } else {
      auto dir = fs::path(child.root) / "user_1" / "f";
      EXPECT_EQ(read_all(dir / "filename"), "f.bin") << mode;
      EXPECT_EQ(whole_content(dir / "content" / "f.bin"), "") << mode;
      if (mode == "write") {
        EXPECT_EQ(read_all(dir / "content" / "f.bin").size(), sizes[0]) << "the old content stays";
      }
    }
    // Only the child's own fresh folder, never a path derived from another.
    const auto data = fs::path(child.data);
    const auto temp = (fs::temp_directory_path() / "x").parent_path();
    ASSERT_TRUE(data.parent_path() == temp && data.filename().string().rfind("quorvin-test-", 0) == 0) << child.data;
    fs::remove_all(data);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashTest, ::testing::Values("write", "finish", "store", "save"));

}  // namespace
