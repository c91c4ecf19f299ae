#pragma once
// Kill points for crash tests. A child program linked with `quorvin_kill_point_child` (every
// write, fsync and rename of the program's own code passes through the wrappers below) counts
// those operations once it is armed and stops itself with SIGSTOP right before the one it was
// told, so that the test can kill it there with SIGKILL. Unarmed, nothing is counted.
//
// The test side starts such a child, reads its first line ("ready <words…>"), waits for the
// stop or kills at a time of its choosing, and reaps it.
//
// Include the child half (QUORVIN_KILL_POINT_CHILD defined) in exactly one file of the child.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quorvin::testing::kill_points {

#ifdef QUORVIN_KILL_POINT_CHILD

inline std::atomic<bool> armed{false};
inline std::atomic<long> counted{0};
inline long stop_before = 0;  // 0: never

/// From now on operations are counted; the `stop`-th one (from 1) stops the process first.
inline void arm(long stop) {
  stop_before = stop;
  counted = 0;
  armed = true;
}
/// Operations counted since `arm`.
inline long disarm() {
  armed = false;
  return counted.load();
}
inline void count_operation() {
  if (!armed) return;
  long number = ++counted;
  if (number == stop_before) ::raise(SIGSTOP);
}

#endif

/// A child started by the test, with the words of its "ready" line.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::vector<std::string> words;  // after "ready"

  /// Waits for the child's SIGSTOP; false when it ended instead (status in `ended`).
  bool wait_stopped(int& ended) const {
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED);
    ended = status;
    return WIFSTOPPED(status);
  }
  /// Kills and reaps the child; true when it was the kill that ended it.
  bool kill() {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) std::fclose(out);
    out = nullptr;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  /// Reaps a child that ends by itself; its exit status, or -1.
  int wait_exit() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) std::fclose(out);
    out = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  /// The next line the child prints, without its line feed; empty at the end.
  std::string line() const {
    char buffer[4096] = {};
    if (!out || !std::fgets(buffer, sizeof buffer, out)) return "";
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};

/// Starts `program` with `args`, its standard output read by the test, and reads the ready line.
inline Child start_child(const std::string& program, const std::vector<std::string>& args) {
  Child child;
  int fds[2];
  if (::pipe(fds) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  child.out = ::fdopen(fds[0], "r");
  std::istringstream words(child.line());
  std::string word;
  if (words >> word && word == "ready")
    while (words >> word) child.words.push_back(word);
  return child;
}

/// The operation numbers to stop before, of a round of `total`: every one when there are few,
/// else the first and last `edge` and `drawn` others spread by `seed`.
inline std::vector<long> stop_points(long total, unsigned seed, long edge = 8, long drawn = 16) {
  std::vector<long> points;
  if (total <= 2 * edge + drawn) {
    for (long n = 1; n <= total; ++n) points.push_back(n);
    return points;
  }
  for (long n = 1; n <= edge; ++n) points.push_back(n);
  // A small linear congruential step: the same seed gives the same points on every machine.
  unsigned long state = seed;
  for (long i = 0; i < drawn; ++i) {
    state = state * 6364136223846793005ul + 1442695040888963407ul;
    points.push_back(edge + 1 + static_cast<long>((state >> 33) % static_cast<unsigned long>(total - 2 * edge)));
  }
  for (long n = total - edge + 1; n <= total; ++n) points.push_back(n);
  return points;
}

}  // namespace quorvin::testing::kill_points

#ifdef QUORVIN_KILL_POINT_CHILD
#include <cstdio>

// Linked with --wrap for each: the program's own calls come here first.
extern "C" {
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __wrap_write(int fd, const void* data, size_t size) {
  quorvin::testing::kill_points::count_operation();
  return __real_write(fd, data, size);
}
int __real_fsync(int fd);
int __wrap_fsync(int fd) {
  quorvin::testing::kill_points::count_operation();
  return __real_fsync(fd);
}
int __real_rename(const char* from, const char* to);
int __wrap_rename(const char* from, const char* to) {
  quorvin::testing::kill_points::count_operation();
  return __real_rename(from, to);
}
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  quorvin::testing::kill_points::count_operation();
  return __real_renameat(from_dir, from, to_dir, to);
}
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  quorvin::testing::kill_points::count_operation();
  return __real_renameat2(from_dir, from, to_dir, to, flags);
}
}
#endif
