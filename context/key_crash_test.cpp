// A process killed while it saves the identity key leaves the old pair or the new one, whole and
// readable, and the next save works and leaves no temporary behind. A child saves and stops right
// before the chosen write, fsync or rename, where it is killed with SIGKILL; more kills come at
// random moments while it saves over and over.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "context/identity_key.hpp"
#include "context/testing/key_crash_pairs.hpp"
#include "platform/memory_secrets.hpp"
#include "platform/testing/kill_points.hpp"

namespace quorvin::context {
namespace {

namespace fs = std::filesystem;
namespace pairs = testing::key_crash;
using testing::kill_points::start_child;

struct Folder {
  Folder() {
    char pattern[] = "/tmp/quorvin-key-crash-XXXXXX";
    if (::mkdtemp(pattern)) path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != "identity-key") found.push_back(entry.path().filename().string());
  return found;
}

// The next start: the file opens and holds one of the pairs whole, private to the owner; a save
// then replaces it and clears what the killed save left.
void expect_sound_key(const fs::path& dir) {
  const IdentityKeyPath key{dir / "identity-key", std::make_shared<platform::FakeProtector>()};
  auto loaded = load_identity_key(key);
  ASSERT_TRUE(loaded) << loaded.message();
  const auto text = loaded->value_or("(none)");
  EXPECT_TRUE(text == pairs::first.stored() || text == pairs::second.stored()) << text;
  struct stat info {};
  ASSERT_EQ(::lstat(key.path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_LE(temporaries(dir).size(), 1u);

  ASSERT_TRUE(save_identity_key(key, pairs::first.secret, pairs::first.public_key));
  EXPECT_EQ(load_identity_key(key)->value_or(""), pairs::first.stored());
  EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir).front();
}

TEST(KeyFileCrash, AKillDuringASaveLeavesTheOldOrTheNewPair) {
  // QUORVIN_TEST_SEED replays the moments of a run that failed.
  const char* given = std::getenv("QUORVIN_TEST_SEED");
  const auto seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  std::cout << "seed " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));

  long total = 0;
  {
    Folder folder;
    auto child = start_child(QUORVIN_KEY_CRASH_CHILD, {folder.path.string(), "0"});
    std::istringstream done(child.line());
    std::string word;
    done >> word >> total;
    ASSERT_EQ(child.wait_exit(), 0);
    ASSERT_EQ(word, "done");
    ASSERT_GE(total, 4) << "a save writes, flushes the file, renames it and flushes the folder";
  }
  // Right before each operation of a save: the write, the file's fsync, the rename, the folder's.
  for (long point = 1; point <= total; ++point) {
    SCOPED_TRACE("stopped before operation " + std::to_string(point) + " of " + std::to_string(total));
    Folder folder;
    auto child = start_child(QUORVIN_KEY_CRASH_CHILD, {folder.path.string(), std::to_string(point)});
    int status = 0;
    const bool stopped = child.wait_stopped(status);
    const bool killed = child.kill();
    ASSERT_TRUE(stopped && killed) << "the child did not stop there (status " << status << ")";
    expect_sound_key(folder.path);
  }
  std::mt19937 random(seed);
  for (int run = 0; run < 6; ++run) {
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random));
    SCOPED_TRACE("killed " + std::to_string(delay.count()) + " µs into the saves");
    Folder folder;
    auto child = start_child(QUORVIN_KEY_CRASH_CHILD, {folder.path.string(), "loop"});
    ASSERT_NE(child.out, nullptr);
    std::this_thread::sleep_for(delay);
    EXPECT_TRUE(child.kill()) << "the saves ended by themselves";
    expect_sound_key(folder.path);
  }
}

}  // namespace
}  // namespace quorvin::context
