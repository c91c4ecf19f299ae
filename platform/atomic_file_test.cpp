// Atomic replacement: the temporary's name and mode, commit, and a failed or dropped temporary.

#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorvin::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory of its own, so a listing of it shows exactly the files that
// test left behind. The directory and its contents are removed afterwards.
class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "quorvin-atomic-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(m_dir)) found.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the lists comparable.
    std::sort(found.begin(), found.end());
    return found;
  }
  static void write_text(const fs::path& path, const std::string& text) {
    // Creating the parents lets a test make a directory and a file in it with one call, as with
    // "busy/x".
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path m_dir;
};

TEST_F(AtomicFileTest, CommitReplacesTheTarget) {
  auto target = m_dir / "target";
  write_text(target, "old");
  {
    auto file = TempFile::create_in(m_dir);
    ASSERT_TRUE(file);
    auto name = file->path().filename().string();
    // Four characters of ".tmp" plus six random ones.
    ASSERT_EQ(name.size(), 10u);
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isalnum(c); }));
    struct stat info {};
    // The mode is read through the descriptor, which works only until commit closes it.
    ASSERT_EQ(::fstat(file->fd(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(file->write_all(std::string_view("new")));
    ASSERT_TRUE(file->sync());
    ASSERT_TRUE(file->commit(target));
    EXPECT_EQ(file->fd(), -1);
    EXPECT_FALSE(file->commit(target)) << "a temporary is committed once";
  }
  EXPECT_EQ(read_text(target), "new");
  // The rename consumed the temporary's name, and its destructor has already run, so only the
  // target remains.
  EXPECT_EQ(names(), std::vector<std::string>{"target"});

  // Runs the same steps through the helper, with flushing on and over a target that already
  // exists.
  ASSERT_TRUE(replace_file_atomically(target, std::string_view("newer"), true));
  EXPECT_EQ(read_text(target), "newer");
  EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

TEST_F(AtomicFileTest, FailureOrDropLeavesTheTargetAndNoTemporary) {
  {
    auto dropped = TempFile::create_in(m_dir);
    ASSERT_TRUE(dropped);
    // The temporary is on disk while its object lives, which gives the empty listing after the
    // block its meaning.
    EXPECT_EQ(names().size(), 1u);
  }
  EXPECT_TRUE(names().empty()) << "a dropped temporary is deleted";

  // A rename that cannot happen (the target is a non-empty directory) deletes the temporary.
  write_text(m_dir / "busy" / "x", "kept");
  auto failed = replace_file_atomically(m_dir / "busy", std::string_view("bytes"), true);
  ASSERT_FALSE(failed);
  // Renaming a regular file onto a directory fails with EISDIR, and that error must survive the
  // clean-up done before it is returned.
  EXPECT_EQ(failed.message(), os_error_text(EISDIR));
  EXPECT_EQ(names(), std::vector<std::string>{"busy"});
  EXPECT_EQ(read_text(m_dir / "busy" / "x"), "kept");

  auto missing = TempFile::create_in(m_dir / "missing");
  // A missing directory fails at creation; it is not created on demand.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), os_error_text(ENOENT));
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvin::platform
