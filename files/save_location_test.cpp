// Where a copy may be saved, and the extension a chosen name keeps.

#include "files/save_location.hpp"

#include <gtest/gtest.h>

#include "files/downloads.hpp"
#include "platform/testing/files.hpp"

namespace quorvin::files {
namespace {

using testing::TempDir;
using testing::write_text;

// Each row holds a chosen path, the download's name and the path expected back. "archive.tar"
// gains only ".gz" from "a.tar.gz", since just the text after the last dot counts. "README" and
// ".gitignore" have no extension to pass on, and ".profile" counts as having none, so it gains
// ".pdf".
TEST(DownloadExtension, TheDownloadsExtensionIsKept) {
  struct Case {
    std::string chosen, name, expected;
  } cases[] = {
      {"/d/report", "report.pdf", "/d/report.pdf"},
      {"/d/report.PDF", "report.pdf", "/d/report.PDF"},
      {"/d/report.txt", "report.pdf", "/d/report.txt.pdf"},
      {"/d/archive.tar", "a.tar.gz", "/d/archive.tar.gz"},
      {"/d/anything.txt", "README", "/d/anything.txt"},
      {"/d/anything", ".gitignore", "/d/anything"},
      {"/d/.profile", "a.pdf", "/d/.profile.pdf"},
  };
  for (const auto& c : cases) {
    auto kept = keep_download_extension(c.chosen, c.name);
    ASSERT_TRUE(kept) << c.chosen;
    EXPECT_EQ(kept->string(), c.expected) << c.chosen << " / " << c.name;
  }
  EXPECT_EQ(keep_download_extension("/d/..", "a.pdf").message(), "文件名无效");
}

// The directories and the link are really created because the check resolves the target's parent
// on disk; the target files themselves are not needed.
TEST(SaveLocation, PlacesInsideTheCacheAreRefusedAlsoThroughLinks) {
  TempDir temp;
  auto root = temp.path() / "data" / "attachments";
  std::filesystem::create_directories(root / "u" / "f" / "content");
  std::filesystem::create_directories(temp.path() / "out");
  std::filesystem::create_directory_symlink(root / "u", temp.path() / "into-cache");
  const std::string inside = "请选择缓存目录以外的位置保存文件";

  EXPECT_TRUE(check_save_location_under(root, temp.path() / "out" / "a.pdf"));
  EXPECT_EQ(check_save_location_under(root, root / "u" / "f" / "content" / "a.pdf").message(), inside);
  EXPECT_EQ(check_save_location_under(root, root / "a.pdf").message(), inside);
  EXPECT_EQ(check_save_location_under(root, temp.path() / "into-cache" / "a.pdf").message(), inside);
  // As spelled, this path leaves the root's components at "out", so only resolving the parent
  // reveals the cache.
  EXPECT_EQ(check_save_location_under(root, temp.path() / "out" / ".." / "data" / "attachments" / "x").message(), inside);
  EXPECT_TRUE(check_save_location_under(root, temp.path() / "data" / "attachments-other")) << "by component, not by text";
  EXPECT_EQ(check_save_location_under(root, temp.path() / "missing" / "a.pdf").message(), "无法访问保存目录");
  // The parent of "/" is "/" itself, not empty, so the comparison with the root path is what
  // refuses it.
  EXPECT_EQ(check_save_location_under(root, "/").message(), "保存路径无效");
  // Without a cache on disk only the path as given is compared.
  EXPECT_TRUE(check_save_location_under(temp.path() / "none" / "attachments", temp.path() / "out" / "a.pdf"));
}

// The optional tells an answer not yet given from a refusal, and it is read straight after the
// call, without waiting for a job. This test begins no download for token "1", yet the message
// expected is about the body, not about a missing download.
TEST(WriteDownload, AJsonBodyIsNoChunk) {
  platform::HttpHeaders headers;
  headers.set("x-quorvin-download", "1");
  std::optional<Result<void>> refused;
  write_download_file(platform::Json{{"chunk", 1}}, headers,
                      platform::Completion<void>([&](Result<void> result) { refused.emplace(std::move(result)); }));
  ASSERT_TRUE(refused) << "a refusal answers at once";
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->message(), "文件数据无效");
}

}  // namespace
}  // namespace quorvin::files
