// The cache size and the clearing of the cache through the dispatcher: what is counted, what is
// removed, what survives, and that links are never followed.

#include "files/testing/download_fixture.hpp"

namespace quorvin::shell::testing {
namespace {

// Both helpers go through the page transport with an empty argument object, so the tests check the
// reply the page would get: its kind and value, or its error text.
class CacheClearing : public DownloadCommands {
 protected:
  PageReply size() { return call("attachment_cache_size", Json::object()); }
  PageReply clear() { return call("clear_attachment_cache", Json::object()); }

  // Outside the cache: a directory with a file that links inside the cache point at.
  void SetUp() override {
    DownloadCommands::SetUp();
    // A thousand bytes, so that a size walk that followed any of the links would overshoot the
    // expected totals by far.
    write_text(outside.path() / "keep" / "content" / "big", std::string(1000, 'x'));
  }
  TempDir outside;
};

TEST_F(CacheClearing, WithoutACacheTheSizeIsZeroAndClearingSucceeds) {
  EXPECT_EQ(size().value, 0);
  auto cleared = clear();
  EXPECT_EQ(cleared.kind, "json") << cleared.error;
  EXPECT_TRUE(cleared.value.is_null());
}

TEST_F(CacheClearing, CountsContentFilesOnlyAndNeverFollowsLinks) {
  write_text(root / "u" / "f" / "content" / "a.bin", std::string(100, 'a'));
  write_text(root / "u" / "f" / "content" / ".tmpABC123", std::string(20, 't'));  // a download in progress
  write_text(root / "u" / "f" / "filename", "a.bin");
  write_text(root / "u" / "f" / "export.json", "\"/x\"");
  write_text(root / "u" / "g" / "content" / "b.bin", std::string(3, 'b'));
  write_text(root / "u" / "g" / "content" / "deeper" / "c.bin", std::string(50, 'c'));
  write_text(root / "loose.bin", std::string(7, 'l'));
  write_text(root / "u" / "loose.bin", std::string(9, 'l'));
  write_text(root / "u" / "h.deleted", "");
  // One link at each level: an account folder, a file folder and a file inside a content folder. A
  // walk has to refuse links at all three.
  fs::create_directory_symlink(outside.path(), root / "linked-account");
  fs::create_directory_symlink(outside.path() / "keep", root / "u" / "linked-file");
  fs::create_symlink(outside.path() / "keep" / "content" / "big", root / "u" / "g" / "content" / "link.bin");
  auto reply = size();
  EXPECT_EQ(reply.kind, "json") << reply.error;
  // 100 for a.bin, 20 for the temporary beside it and 3 for b.bin. The records, the 50 bytes in
  // the nested folder and the loose files of 7 and 9 bytes sit outside the counted level.
  EXPECT_EQ(reply.value, 123);
  EXPECT_TRUE(fs::exists(root / "u" / "h.deleted")) << "a size walk leaves legacy tombstones alone";
}

TEST_F(CacheClearing, RemovesEntriesKeepsTombstonesAndEverythingElse) {
  write_text(root / "u" / "f" / "content" / "a.bin", "a");
  write_text(root / "u" / "f" / "filename", "a.bin");
  write_text(root / "v" / "g" / "content" / "b.bin", "b");
  write_text(root / "loose.bin", "l");
  write_text(root / "u" / "loose.bin", "l");
  // Two tombstones in different forms: this one is written by the current function, the next one
  // is the legacy form, a plain file beside the file folders.
  ASSERT_TRUE(files::write_deletion_marker(root / "u" / "old"));
  write_text(root / "u" / "legacy.deleted", "");
  fs::create_directory_symlink(outside.path(), root / "linked-account");
  fs::create_directory_symlink(outside.path() / "keep", root / "u" / "linked-file");

  auto cleared = clear();
  EXPECT_EQ(cleared.kind, "json") << cleared.error;
  EXPECT_FALSE(fs::exists(root / "u" / "f"));
  EXPECT_FALSE(fs::exists(root / "v" / "g"));
  // Only the file folder goes; the account folder stays even when that was its last entry.
  EXPECT_TRUE(fs::is_directory(root / "v"));
  EXPECT_TRUE(fs::exists(root / "loose.bin"));
  EXPECT_TRUE(fs::exists(root / "u" / "loose.bin"));
  EXPECT_TRUE(fs::is_symlink(root / "linked-account"));
  EXPECT_TRUE(fs::is_symlink(root / "u" / "linked-file"));
  EXPECT_EQ(read_text(outside.path() / "keep" / "content" / "big").size(), 1000u) << "nothing outside is touched";
  EXPECT_TRUE(files::is_file_deleted(root / "u" / "old"));
  EXPECT_FALSE(fs::exists(root / "u" / "legacy.deleted"));
  EXPECT_TRUE(fs::exists(root / "attachment-deletions" / "u" / "legacy.deleted")) << "the legacy tombstone moved";
  // Both tombstones still block a new download, so clearing frees space without bringing deleted
  // files back.
  expect_error(begin("legacy", "a.bin", 10, nullptr, "u"), "文件已删除");
  expect_error(begin("old", "a.bin", 10, nullptr, "u"), "文件已删除");
}

TEST_F(CacheClearing, EndsDownloadsInProgressAndInvalidatesEarlierStarts) {
  auto token = begun("f", "a.bin", 6 * MiB);
  auto dir = root / "user_1" / "f";
  // 5 of the announced 6 MiB, so the 1 MiB write after the clearing would fit exactly and can fail
  // only because the download is gone.
  EXPECT_EQ(write(token, Bytes(5 * MiB, 1)).kind, "json");
  // Taken before the clearing, as a command does when it starts; the check further down must
  // reject this older value.
  auto start = files::cache_generation().load();
  EXPECT_EQ(clear().kind, "json");
  EXPECT_FALSE(fs::exists(dir));
  expect_error(write(token, Bytes(MiB, 1)), "下载任务不存在");
  expect_error(finish(token), "下载任务不存在");
  // Aborting a token that no longer exists answers null, unlike write and finish, which report the
  // missing download.
  EXPECT_TRUE(abort(token).value.is_null());
  EXPECT_EQ(files::check_cache_generation(start).message(), "数据缓存已清理，请重新操作");
  EXPECT_EQ(size().value, 0);
  EXPECT_EQ(begin("f", "a.bin", 10).kind, "json") << "a new download of the file starts afresh";
}

}  // namespace
}  // namespace quorvin::shell::testing
