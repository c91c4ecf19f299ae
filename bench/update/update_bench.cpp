// Updater benchmark program, driven by bench/update.mjs:
//   make <archive>                      writes a bundle of 20,000 entries, 200 MiB in all
//   download <origin> <ca> <workdir>    checks and downloads it from the stand-in update
//                                       server; prints the phases' times, the peak resident
//                                       memory growth and the resource hook's median time
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/testing/zip_writer.hpp"
#include "updater/update_commands.hpp"
#include "updater/updates.hpp"

namespace fs = std::filesystem;
using namespace quorvin;
using Clock = std::chrono::steady_clock;

namespace {

// Runs in one of two modes. The first writes a zip archive of many small files. The second opens
// an update state, runs the check and then the download on that same state, and afterwards times
// repeated asset lookups in a small bundle that it writes into a directory of its own. Time stamps
// come from the job's phase messages, memory figures from /proc, and the results go out as one
// JSON line.
constexpr int entries = 20'000;
constexpr std::uint64_t total_size = 200ull * 1024 * 1024;

int make(const fs::path& archive) {
  testing::ZipFixtureWriter writer(archive);
  writer.add({.name = "release.json", .data = R"({"schemaVersion":1,"resVersion":"26.9.0"})"});
  writer.add({.name = "index.html", .data = "<!doctype html><title>bench</title>"});
  std::mt19937_64 random(7);
  // The two small entries above are left out of the division: 209715200 / 19998 gives 10486 bytes
  // a file, so the rounding leaves the total about 16 KB short of 200 MiB.
  const std::uint64_t each = total_size / (entries - 2);
  std::string data(each, '\0');
  for (int i = 2; i < entries; ++i) {
    // Fills whole 8-byte words only: of 10486 bytes the first 10480 are random and the last 6 stay
    // zero. The fixed seed repeats the same contents on every run.
    for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
      std::uint64_t value = random();
      std::memcpy(&data[at], &value, 8);
    }
    writer.add({.name = "assets/" + std::to_string(i % 50) + "/file-" + std::to_string(i) + ".js", .data = data});
  }
  writer.finish();
  return 0;
}

// Reads a number from the process status by its line prefix, colon included. atol skips the
// padding and stops before the unit, so "VmRSS:  1234 kB" gives 1234; a name not found gives 0.
long kib_field(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
  }
  return 0;
}

struct Phases : platform::Channel::Sink {
  std::mutex mutex;
  std::optional<Clock::time_point> extracting, ready;
  void deliver(std::uint64_t, std::uint64_t, const platform::Json& message) override {
    std::lock_guard lock(mutex);
    if (message["phase"] == "extracting") extracting = Clock::now();
    if (message["phase"] == "ready") ready = Clock::now();
  }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int download(const std::string& origin, const std::string& ca, const fs::path& workdir) {
  updater::UpdaterConfig config;
  config.origin = origin;
  config.extra_ca_file = ca;
  auto state = updater::init_updates_in(workdir / "data", config);
  if (!state) return std::cerr << "bench failed: " << state.message() << "\n", 1;
  auto checked = updater::update_check_job(**state);
  if (!checked) return std::cerr << "bench failed: " << checked.message() << "\n", 1;

  // The peak is reset here, so the growth is the download's and the unpacking's own.
  std::ofstream("/proc/self/clear_refs") << "5";
  // The temporary stream above is closed at the end of its statement, so the reset is written
  // before this baseline is read.
  const long rss_before = kib_field("VmRSS:");
  auto phases = std::make_shared<Phases>();
  auto started = Clock::now();
  auto done = updater::update_download_job(**state, platform::Channel(1, phases));
  if (!done) return std::cerr << "bench failed: " << done.message() << "\n", 1;
  // Read before the hook part begins, so that its allocations stay out of the peak.
  const long peak = kib_field("VmHWM:");

  // The resource hook on a 100 KiB file of an active bundle.
  auto bundle = workdir / "hook" / "updates" / "production" / "versions" / "26.9.0";
  fs::create_directories(bundle);
  std::ofstream(bundle / "release.json") << R"({"schemaVersion":1,"resVersion":"26.9.0"})";
  std::ofstream(bundle / "index.html") << "<html>";
  std::ofstream(bundle / "app.js") << std::string(100 * 1024, 'j');
  std::ofstream(workdir / "hook" / "updates" / "production" / "state.json") << R"({"current":"26.9.0","pending":false})";
  auto hook_state = updater::init_updates_in(workdir / "hook", config);
  if (!hook_state) return std::cerr << "bench failed: " << hook_state.message() << "\n", 1;
  std::vector<double> times;
  for (int i = 0; i < 2000; ++i) {
    auto t = Clock::now();
    auto asset = updater::serve_bundle_asset(**hook_state, "quorvin://localhost/app.js");
    times.push_back(ms(Clock::now() - t));
    // Checked after the time is taken, so the check costs nothing in the figure. The size also
    // tells app.js from index.html, which has only 6 bytes.
    if (!asset || asset->body.size() != 100 * 1024) return std::cerr << "bench failed: hook\n", 1;
  }
  std::sort(times.begin(), times.end());

  // Download time ends where unpacking time begins, at the "extracting" message. With 2000 sorted
  // samples the median taken is the one at index 1000.
  std::cout << "{\"downloadMs\":" << ms(*phases->extracting - started) << ",\"unpackMs\":"
            << ms(*phases->ready - *phases->extracting) << ",\"rssGrowthKiB\":" << (peak - rss_before)
            << ",\"hookMedianMs\":" << times[times.size() / 2] << "}\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program name too, hence 3 and 5. Wrong usage returns 2, a failed run 1.
  if (argc == 3 && std::string(argv[1]) == "make") return make(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "download") return download(argv[2], argv[3], argv[4]);
  std::cerr << "usage: quorvin_update_bench make <archive> | download <origin> <ca> <workdir>\n";
  return 2;
}
