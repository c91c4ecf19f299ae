/*
 * Appends each named moment to a text file once, as a name and epoch milliseconds; marks made
 * while no path is set are dropped, not queued.
 */
#include "platform/startup_marks.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

namespace quorvin::platform {
namespace {

struct Marks {
  std::mutex mutex;
  std::string path;
  std::set<std::string, std::less<>> written;
};

Marks& marks() {
  static auto* all = new Marks;  // lives as long as the process: threads may mark at exit
  return *all;
}

}  // namespace

void set_startup_marks_file(std::string path) {
  auto& all = marks();
  std::lock_guard lock(all.mutex);
  // `written` is kept, so names already recorded are not repeated in a new file.
  all.path = std::move(path);
}

void startup_mark_at(std::string_view name, double epoch_ms) {
  auto& all = marks();
  std::lock_guard lock(all.mutex);
  if (all.path.empty() || all.written.contains(name)) return;
  // Entered before the write, so a name whose write fails is not retried.
  all.written.emplace(name);
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", epoch_ms);
  std::ofstream(all.path, std::ios::app) << name << ' ' << time << '\n';
}

void startup_mark(std::string_view name) {
  using namespace std::chrono;
  // Read before the lock, so waiting there does not shift the time.
  auto now = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
  startup_mark_at(name, now);
}

}  // namespace quorvin::platform
