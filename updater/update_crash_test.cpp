// A process killed anywhere in an update (the bundle's unpack, its staging, the switch, the
// confirmation and the prune) leaves a tree from which the next start serves one bundle whole,
// and a staged record that matches its folder. A child runs the update and stops right before
// the chosen write, fsync or rename, where it is killed with SIGKILL; a few more kills come at
// random moments.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/sha256.hpp"
#include "platform/testing/kill_points.hpp"
#include "updater/testing/update_crash_bundles.hpp"
#include "updater/update_commands.hpp"
#include "updater/updates.hpp"

namespace quorvin::updater {
namespace {

namespace fs = std::filesystem;
namespace bundles = testing::update_crash;
using testing::kill_points::Child;
using testing::kill_points::start_child;

struct Folder {
  Folder() {
    char pattern[] = "/tmp/quorvin-update-crash-XXXXXX";
    if (::mkdtemp(pattern)) path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

std::string digest_of(const fs::path& path) {
  platform::Sha256 hash;
  hash.update(bundles::read_all(path));
  return platform::hex_lower(hash.finalize());
}

UpdaterConfig test_config() {
  UpdaterConfig config;
  config.origin = "https://updates.test";
  config.watchdog_delay = std::chrono::hours(1);
  return config;
}

// Empty when every file of the bundle is served as that bundle wrote it, else what differs.
std::string served_whole(UpdaterState& state, const bundles::Bundle& bundle) {
  for (const auto& [name, data] : bundles::files_of(bundle)) {
    auto asset = serve_bundle_asset(state, "quorvin://localhost/" + name);
    if (!asset) return name + ": the built-in interface is served";
    if (asset->status != 200 || std::string(asset->body.begin(), asset->body.end()) != data)
      return name + ": status " + std::to_string(asset->status) + ", " + std::to_string(asset->body.size()) + " bytes";
  }
  return "";
}

// The next start after a kill: it starts, serves the first or the second bundle whole, keeps a
// staged record only over the folder of that archive, and leaves no temporary behind.
void expect_sound_start(const fs::path& app_data) {
  const auto root = bundle_root(app_data);
  auto started = init_updates_in(app_data, test_config());
  ASSERT_TRUE(started) << started.message();
  auto& state = **started;
  DiskState disk = [&] {
    auto guard = state.inner().lock();
    return (**guard.value()).state;
  }();

  const auto first = served_whole(state, bundles::first);
  const auto second = served_whole(state, bundles::second);
  EXPECT_TRUE(first.empty() || second.empty()) << "first: " << first << "; second: " << second;
  EXPECT_FALSE(disk.pending);
  EXPECT_EQ(bundles::read_all(state_file(root)), write_json(disk)) << "the record on disk is the one in use";

  if (disk.staged) {
    const bundles::Bundle* staged = nullptr;
    for (const auto* bundle : {&bundles::staged, &bundles::second})
      if (disk.staged_sha256 == digest_of(app_data / "archives" / (bundle->tag + ".zip"))) staged = bundle;
    ASSERT_NE(staged, nullptr) << "staged with a digest of no archive";
    for (const auto& [name, data] : bundles::files_of(*staged))
      EXPECT_EQ(bundles::read_all(bundle_dir(root, *disk.staged) / name), data) << "staged " << staged->tag << " " << name;
  }
  for (const auto& dir : {root, versions_dir(root)})
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();

  // The start after that sees the same.
  auto again = init_updates_in(app_data, test_config());
  ASSERT_TRUE(again) << again.message();
  EXPECT_EQ(served_whole(**again, first.empty() ? bundles::first : bundles::second), "");
}

TEST(UpdateCrash, AKillAnywhereInAnUpdateLeavesOneBundleServedWhole) {
  // QUORVIN_TEST_SEED replays the points and moments of a run that failed.
  const char* given = std::getenv("QUORVIN_TEST_SEED");
  const auto seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  std::cout << "seed " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));

  // A run without a stop counts the points of one update.
  long total = 0;
  std::chrono::microseconds round{0};
  {
    Folder folder;
    auto child = start_child(QUORVIN_UPDATE_CRASH_CHILD, {folder.path.string(), "0"});
    ASSERT_NE(child.out, nullptr);
    const auto began = std::chrono::steady_clock::now();
    std::istringstream done(child.line());
    round = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    std::string word;
    done >> word >> total;
    ASSERT_EQ(child.wait_exit(), 0);
    ASSERT_EQ(word, "done");
    ASSERT_GT(total, 20) << "an update writes, flushes and renames";
    expect_sound_start(folder.path);
  }

  for (long point : testing::kill_points::stop_points(total, seed)) {
    SCOPED_TRACE("stopped before operation " + std::to_string(point) + " of " + std::to_string(total));
    Folder folder;
    auto child = start_child(QUORVIN_UPDATE_CRASH_CHILD, {folder.path.string(), std::to_string(point)});
    int status = 0;
    const bool stopped = child.wait_stopped(status);
    const bool killed = child.kill();
    ASSERT_TRUE(stopped && killed) << "the child did not stop there (status " << status << ")";
    expect_sound_start(folder.path);
  }

  std::mt19937 random(seed);
  for (int run = 0; run < 4; ++run) {
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, std::max<long>(1, static_cast<long>(round.count())))(random));
    SCOPED_TRACE("killed " + std::to_string(delay.count()) + " µs into the update");
    Folder folder;
    auto child = start_child(QUORVIN_UPDATE_CRASH_CHILD, {folder.path.string(), "0"});
    ASSERT_NE(child.out, nullptr);
    std::this_thread::sleep_for(delay);
    (void)child.kill();  // it may have finished the update already: that state must be sound too
    expect_sound_start(folder.path);
  }
}

}  // namespace
}  // namespace quorvin::updater
