// The clipboard bodies on the headless clipboard.

#include "files/clipboard_commands.hpp"

#include "files/testing/download_fixture.hpp"
#include "platform/headless/headless.hpp"

#include <chrono>
#include <set>
#include <thread>

namespace quorvin::shell::testing {
namespace {

using platform::ClipboardFailure;

// A 1x1 PNG.
const Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                   0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
                   0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
                   0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00,
                   0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Wraps the callback-style reads so that a test gets a plain Result back, and lists the copy
// directories on disk.
class Clipboard : public DownloadCommands {
 protected:
  platform::headless::HeadlessClipboard& board() {
    // The cast holds only while the fixture's app runs on the headless clipboard.
    return static_cast<platform::headless::HeadlessClipboard&>(*app->clipboard());
  }
  template <class T, class Read>
  Result<T> answer(Read read) {
    std::optional<Result<T>> got;
    // The callback writes to a local by reference, which works because the answer arrives before
    // read returns.
    read(platform::Completion<T>([&](Result<T> result) { got.emplace(std::move(result)); }));
    EXPECT_TRUE(got) << "the headless clipboard answers at once";
    return got ? std::move(*got) : Result<T>(make_error("no answer"));
  }
  Result<std::string> text() {
    return answer<std::string>([&](auto done) { files::clipboard_text(*app, done); });
  }
  Result<Bytes> image() {
    return answer<Bytes>([&](auto done) { files::clipboard_image(*app, done); });
  }
  Result<Json> copied_files() {
    return answer<Json>(
        [&](auto done) { files::clipboard_files(*app, app->state<files::AttachmentHandles>(), done); });
  }
  // Without a header value the header is left out altogether. With no completion passed, this
  // takes the overload that writes and offers before returning.
  Result<void> copy_file(std::optional<std::string> header, std::variant<Json, Bytes> body) {
    platform::HttpHeaders headers;
    if (header) headers.set("x-quorvin-filename", *header);
    return files::copy_file_to_clipboard(*app, body, headers);
  }
  // Lists whatever lies in the directory, links and foreign folders included; a directory not yet
  // made gives an empty list.
  std::vector<fs::path> copies() {
    std::vector<fs::path> found;
    auto dir = *app->app_local_data_dir() / "clipboard";
    if (fs::exists(dir))
      for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
    return found;
  }
};

TEST_F(Clipboard, EachReadTakesOnlyItsOwnKind) {
  board().set({{"image/png", std::string(png.begin(), png.end())}});
  // A clipboard holding another kind answers empty and not with an error.
  EXPECT_EQ(*text(), "");
  EXPECT_TRUE(*image() == png);
  EXPECT_EQ(*copied_files(), Json::array());

  // Setting new content replaces the old, so the image from above is gone.
  board().set({{"text", "你好，剪贴板"}});
  EXPECT_EQ(*text(), "你好，剪贴板");
  EXPECT_TRUE(image()->empty());

  // Failing to open reads the same for all three kinds. A failed conversion differs from failed
  // access only for the image.
  struct Case {
    ClipboardFailure failure;
    std::string text, image, files;
  } failures[] = {
      {ClipboardFailure::open, "无法读取系统剪贴板，请重试", "无法读取系统剪贴板，请重试", "无法读取系统剪贴板，请重试"},
      {ClipboardFailure::access, "无法读取剪贴板文本，请重试", "无法读取剪贴板图片，请重新截图后重试",
       "无法读取剪贴板文件列表"},
      {ClipboardFailure::convert, "无法读取剪贴板文本，请重试", "剪贴板图片转换失败，请重试", "无法读取剪贴板文件列表"},
  };
  for (const auto& c : failures) {
    // Armed again before each read, since one call uses the failure up.
    board().fail_next(c.failure);
    EXPECT_EQ(text().message(), c.text);
    board().fail_next(c.failure);
    EXPECT_EQ(image().message(), c.image);
    board().fail_next(c.failure);
    EXPECT_EQ(copied_files().message(), c.files);
  }
}

TEST_F(Clipboard, CopiedFilesBecomeHandles) {
  auto file = data.path() / "paste me.txt";
  write_text(file, "abc");
  // Mixes a comment line, an existing file, a missing one, a foreign host and two bare paths, with
  // both kinds of line ending.
  board().set({{"text/uri-list", "# a comment\r\nfile://" + data.path().string() + "/paste%20me.txt\r\nfile://" +
                                     data.path().string() + "/missing.txt\r\nfile://elsewhere/x.txt\r\n" +
                                     data.path().string() + "/paste%20me.txt\n.ssh/id\r\n"}});
  auto records = *copied_files();
  // The comment line yields no record, while the four bad entries keep their places beside the
  // good one.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0]["name"], "paste me.txt");
  EXPECT_EQ(records[0]["size"], 3);
  EXPECT_NE(records[0]["handle"], "");
  EXPECT_EQ(records[1]["error"], "文件已移动或无法读取，请重新添加");
  EXPECT_EQ(records[2]["error"], "剪贴板文件路径无效");
  // Bare paths, absolute or relative, are no file copied by another program.
  EXPECT_EQ(records[3]["error"], "剪贴板文件路径无效");
  EXPECT_EQ(records[4]["error"], "剪贴板文件路径无效");
  // The handle has to work for a later read; the end is exclusive, so 0 to 3 covers all of "abc".
  auto read = call("read_attachment_range", {{"handle", records[0]["handle"]}, {"start", 0}, {"end", 3}});
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), "abc");
}

TEST_F(Clipboard, TextAndScreenshots) {
  EXPECT_TRUE(files::copy_text_to_clipboard(*app, "复制的文字"));
  EXPECT_EQ(*text(), "复制的文字");
  board().fail_next(ClipboardFailure::open);
  EXPECT_EQ(files::copy_text_to_clipboard(*app, "x").message(), "无法访问系统剪贴板，请重试");
  board().fail_next(ClipboardFailure::access);
  EXPECT_EQ(files::copy_text_to_clipboard(*app, "x").message(), "复制失败，请稍后重试");
  EXPECT_TRUE(files::copy_text_to_clipboard(*app, "again")) << "a failed write does not stick";

  EXPECT_TRUE(files::copy_screenshot_image(*app, png));
  EXPECT_TRUE(*image() == png);
  // Three bytes are no image, which surfaces as a conversion failure with its own text.
  EXPECT_EQ(files::copy_screenshot_image(*app, Bytes{1, 2, 3}).message(), "截图数据无效，无法复制");
  board().fail_next(ClipboardFailure::access);
  EXPECT_EQ(files::copy_screenshot_image(*app, png).message(), "截图已完成，但剪贴板暂不可用，请重试");
}

TEST_F(Clipboard, FileCopiesArePrivateAndKept) {
  ASSERT_TRUE(copy_file("a%20b.txt", Bytes{'h', 'i'}));
  // The same name again, now with an empty body: neither is refused, and the first copy is not
  // overwritten.
  ASSERT_TRUE(copy_file("a%20b.txt", Bytes{}));
  auto made = copies();
  ASSERT_EQ(made.size(), 2u) << "each copy gets a directory of its own";
  for (const auto& dir : made) {
    auto name = dir.filename().string();
    // Five characters of "file-" and six random ones.
    EXPECT_EQ(name.size(), 11u);
    EXPECT_EQ(name.rfind("file-", 0), 0u);
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir).permissions()) & 0777u, 0700u);
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir / "a b.txt").permissions()) & 0777u, 0600u);
  }
  // The clipboard names the last copy as a file.
  auto offered = board().content().at("text/uri-list");
  EXPECT_NE(offered.find("/a%20b.txt"), std::string::npos) << offered;

  // The rows go through the checks in their order: no header, a raw UTF-8 header, an escape that
  // decodes to invalid UTF-8, a trailing dot, a name of 256 characters, and a JSON body.
  struct Case {
    std::optional<std::string> header;
    std::variant<Json, Bytes> body;
    std::string error;
  } refused[] = {
      {std::nullopt, Bytes{1}, "缺少文件名，无法复制"},
      {"\xe4\xb8\xad.txt", Bytes{1}, "缺少文件名，无法复制"},
      {"%FF", Bytes{1}, "文件名编码无效"},
      {"a.", Bytes{1}, "文件名无效，无法复制此文件"},
      {std::string(256, 'n'), Bytes{1}, "文件名无效，无法复制此文件"},
      {"a.txt", Json{{"x", 1}}, "文件数据无效，无法复制"},
  };
  for (const auto& c : refused) EXPECT_EQ(copy_file(c.header, c.body).message(), c.error) << c.header.value_or("-");
  // Here the file is written and only the offer fails, so the copy has to be taken back.
  board().fail_next(ClipboardFailure::access);
  EXPECT_EQ(copy_file("b.txt", Bytes{1}).message(), "复制文件失败，请稍后重试");
  // Still the two from the start, so the refused calls above left no directory behind either.
  EXPECT_EQ(copies().size(), 2u) << "a copy that never reached the clipboard is removed";
}

// Copies hold decrypted attachments: the clearing removes them all; at start, every copy the
// clipboard no longer names goes, never through a link and nothing but the copies.
TEST_F(Clipboard, CopiesGoWithTheClearingAndWhenNoLongerOffered) {
  ASSERT_TRUE(copy_file("a.txt", Bytes{'a'}));
  ASSERT_TRUE(copy_file("b.txt", Bytes{'b'}));
  ASSERT_EQ(copies().size(), 2u);
  EXPECT_EQ(call("clear_attachment_cache", Json::object()).kind, "json");
  EXPECT_TRUE(copies().empty()) << "the clearing leaves no clipboard copy";

  ASSERT_TRUE(copy_file("old.txt", Bytes{'o'}));
  // The clearing emptied the folder, so this list holds just the directory of old.txt.
  auto old = copies();
  ASSERT_TRUE(copy_file("offered.txt", Bytes{'n'}));
  auto dir = *app->app_local_data_dir() / "clipboard";
  TempDir outside;
  fs::create_directory(outside.path() / "kept");
  write_text(outside.path() / "kept" / "x.txt", "x");
  // Carries the copy prefix, so the name test lets it through and only the look at the entry
  // itself spares it.
  fs::create_directory_symlink(outside.path() / "kept", dir / "file-linked");
  // A real directory without the prefix, spared by its name.
  fs::create_directory(dir / "notes");

  auto offered = board().content().at("text/uri-list");
  files::sweep_clipboard_copies(*app);
  // The sweep deletes on a blocking job, so the test polls for up to 500 times 10 ms, five
  // seconds.
  for (int i = 0; i < 500 && fs::exists(old[0]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(old[0])) << "a copy the clipboard no longer offers is removed";
  auto left = copies();
  std::set<std::string> names;
  for (const auto& path : left) names.insert(path.filename().string());
  // The offered copy, the link and the notes folder.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(names.contains("file-linked") && names.contains("notes"));
  EXPECT_TRUE(fs::exists(outside.path() / "kept" / "x.txt"));
  for (const auto& path : left) {
    if (path.filename() != "file-linked" && path.filename() != "notes") {
      EXPECT_NE(offered.find(path.filename().string()), std::string::npos) << "the offered copy stays";
    }
  }

  // A clipboard that cannot say what it offers keeps every copy.
  board().set({{"text", "x"}});
  // The armed failure is what matters here: plain text read without one would mean no files are
  // offered, and the remaining copy would go.
  board().fail_next(ClipboardFailure::access);
  files::sweep_clipboard_copies(*app);
  // Nothing signals a removal that does not happen, so a job started by mistake gets 100 ms to
  // show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(copies().size(), 3u);
}

}  // namespace
}  // namespace quorvin::shell::testing
