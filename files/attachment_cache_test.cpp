// The cache tree on disk: directories of accounts and files, tombstones and records.

#include "files/attachment_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testing/files.hpp"

namespace quorvin::files {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(CacheDir, IdentifiersNameTheDirectoriesAndNothingIsCreated) {
  TempDir temp;
  auto root = temp.path() / "attachments";
  auto dir = file_cache_dir_under(root, "user:1", "a:b");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, root / "user_1" / "a_b");
  EXPECT_EQ(*file_cache_dir_under(root, "user:1", "a_b"), *dir) << "a:b and a_b share one directory";
  EXPECT_FALSE(fs::exists(root));

  // 160 characters are still accepted; the list below starts with 161.
  EXPECT_TRUE(file_cache_dir_under(root, std::string(160, 'u'), "f"));
  // Each pair has one bad part: too long, empty, a path step, a space or a dot. The dot matters
  // because an identifier ending in .deleted would collide with the legacy tombstones lying beside
  // the file directories.
  for (auto [user, file] : std::vector<std::pair<std::string, std::string>>{
           {std::string(161, 'u'), "f"}, {"u", ""}, {"", "f"}, {"u", "../x"}, {"..", "f"}, {"u", "a b"}, {"u", "a.b"}}) {
    auto refused = file_cache_dir_under(root, user, file);
    ASSERT_FALSE(refused) << user << " / " << file;
    EXPECT_EQ(refused.message(), "文件标识无效");
  }
}

TEST(Tombstones, CurrentAndLegacyMarkersBothCount) {
  TempDir temp;
  auto root = temp.path() / "attachments";
  auto dir = root / "u" / "f";
  EXPECT_EQ(deletion_marker_path(dir), root / "attachment-deletions" / "u" / "f.deleted");
  EXPECT_FALSE(is_file_deleted(dir));

  ASSERT_TRUE(write_deletion_marker(dir));
  EXPECT_TRUE(is_file_deleted(dir));
  EXPECT_EQ(fs::file_size(deletion_marker_path(dir)), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(deletion_marker_path(dir).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The folder that write_deletion_marker had to create must be private as well, not just the
  // marker.
  ASSERT_EQ(::stat(deletion_marker_path(dir).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto other = root / "u" / "g";
  // Nothing is written for g in the deletions folder, so only the fallback beside the directory
  // can answer.
  write_text(root / "u" / "g.deleted", "");
  EXPECT_TRUE(is_file_deleted(other)) << "a legacy tombstone alone marks the file deleted";
}

TEST(CachedContent, TheRecordDecidesWhatIsCached) {
  TempDir temp;
  auto dir = temp.path() / "attachments" / "u" / "f";
  // Content goes in without its record, which is how a store interrupted before its last step
  // looks.
  write_text(dir / "content" / "a.txt", "hello");
  auto missing = cached_content_path(dir);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "本地文件不存在，请重新下载") << "content without a record is no entry";

  // A valid name with no content behind it gets the message for a moved file, not the one for a
  // missing record.
  write_text(dir / "filename", "b.txt");
  auto moved = cached_content_path(dir);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.message(), "本地文件已移动或删除，请重新下载");

  write_text(dir / "filename", "a.txt");
  EXPECT_EQ(*cached_content_path(dir), dir / "content" / "a.txt");

  // A record that tries to leave the directory is refused by the name rule.
  write_text(temp.path() / "secret", "x");
  // Four steps up from content lead to the secret file written above, so an unchecked join would
  // find a real file.
  for (std::string name : {"../../../../secret", "..", "/etc/passwd"}) {
    write_text(dir / "filename", name);
    auto refused = cached_content_path(dir);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.message(), "文件名无效，无法复制此文件");
  }
  // 0xFF cannot occur in UTF-8. Such a record is treated like a missing one and does not reach the
  // name rule.
  write_text(dir / "filename", "\xff.txt");
  EXPECT_EQ(cached_content_path(dir).message(), "本地文件不存在，请重新下载");

  // A directory under the recorded name is not a cached file.
  fs::create_directories(dir / "content" / "d");
  // Here stat succeeds, so it is the regular-file test that refuses.
  write_text(dir / "filename", "d");
  EXPECT_EQ(cached_content_path(dir).message(), "本地文件已移动或删除，请重新下载");
}

// The second token must be exactly one higher, so nothing else may draw one between the two calls.
// The first has only a lower bound, as other code in the process shares the counter.
TEST(Tokens, OneCounterOfDecimalTextsThatNeverRepeat) {
  auto first = std::stoull(next_token());
  auto second = std::stoull(next_token());
  EXPECT_GE(first, 1u);
  EXPECT_EQ(second, first + 1);
}

TEST(Generation, AClearingInBetweenIsNoticed) {
  auto start = cache_generation().load();
  EXPECT_TRUE(check_cache_generation(start));
  // Does what a clearing does to the counter. It is not put back, so tests must read the start
  // value and not assume 0.
  cache_generation().fetch_add(1);
  auto stale = check_cache_generation(start);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.message(), "数据缓存已清理，请重新操作");
}

}  // namespace
}  // namespace quorvin::files
