// Saving, reading, testing, deleting and storing cached files through the page transport.

#include "files/cache_clearing.hpp"
#include "files/cached_files.hpp"
#include "files/clipboard_commands.hpp"
#include "files/testing/download_fixture.hpp"
#include "files/file_digest.hpp"
#include "files/saved_copies.hpp"

namespace quorvin::shell::testing {
namespace {

// Files are placed in the cache directly with cache(), while most of the other helpers send the
// real command through the page transport. The id "user:1" stands for the folder user_1, so both
// ways reach the same entries.
class CachedFiles : public DownloadCommands {
 protected:
  fs::path cache(const std::string& file, const std::string& name, const Bytes& bytes) {
    auto dir = root / "user_1" / file;
    EXPECT_TRUE(files::store_cached_file(dir, name, bytes));
    return dir;
  }
  static std::string digest_of(const Bytes& bytes) {
    files::FileDigest digest;
    digest.update(bytes);
    return digest.text();
  }
  PageReply save(const std::string& file, std::uint64_t size, const std::string& digest) {
    return call("save_downloaded_file",
                Json{{"userId", "user:1"}, {"fileId", file}, {"expectedSize", size}, {"expectedDigest", digest}});
  }
  // Queues the answer for one save dialog; without a place it counts as cancelled. `meanwhile`
  // runs while the dialog is open, that is after the save has proved the cached copy and before it
  // takes the cache lock.
  void answer_with(std::optional<fs::path> place, std::function<void()> meanwhile = {}) {
    app->queue_save_dialog([place, meanwhile](const std::string&) -> Result<platform::SaveDialogAnswer> {
      if (meanwhile) meanwhile();
      platform::SaveDialogAnswer answer;
      answer.cancelled = !place;
      answer.path = place;
      return answer;
    });
  }
  PageReply read(const std::string& file, std::uint64_t start, std::uint64_t end, std::uint64_t expected) {
    return call("read_downloaded_file", Json{{"userId", "user:1"},
                                             {"fileId", file},
                                             {"start", start},
                                             {"end", end},
                                             {"expectedSize", expected}});
  }
  PageReply on_file(const std::string& command, const std::string& file, const std::string& user = "user:1") {
    return call(command, Json{{"userId", user}, {"fileId", file}});
  }
  // The name is sent as given, so a test passes it already percent-encoded; without one the header
  // is left out altogether.
  PageReply store(const std::string& file, std::optional<std::string> name, Bytes body,
                  const std::string& user = "user:1") {
    platform::HttpHeaders headers;
    headers.set("x-quorvin-user", user);
    headers.set("x-quorvin-file", file);
    if (name) headers.set("x-quorvin-filename", *name);
    return call_raw("store_downloaded_file", std::move(body), std::move(headers));
  }
  TempDir elsewhere;
};

TEST_F(CachedFiles, AreTheProgramsOwn) {
  for (const char* name : {"read_downloaded_file", "store_downloaded_file", "save_downloaded_file",
                           "delete_downloaded_file", "cached_file_exists"})
    EXPECT_TRUE(program_commands().find(name)->provided) << name;
}

TEST_F(CachedFiles, SaveProvesTheCopyBeforeAskingWhere) {
  // 300 KiB is more than four buffers of 64 KiB, so checking and copying both need several reads.
  auto bytes = bytes_of(300 * 1024, 9);
  auto dir = cache("f", "report.pdf", bytes);
  auto digest = digest_of(bytes);
  // 43 characters hold 32 bytes in base64 without padding.
  EXPECT_EQ(digest.size(), 43u);

  // No trustworthy copy: null, and nobody is asked.
  auto standard = digest;
  // Turns the URL-safe alphabet into the standard one. The "=" added in the table makes the text
  // differ even when the digest has neither "-" nor "_", so the case cannot pass by luck.
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  struct Case {
    const char* what;
    std::string file;
    std::uint64_t size;
    std::string digest;
  } untrusted[] = {
      {"one byte longer than announced", "f", bytes.size() - 1, digest},
      {"another size", "f", bytes.size() + 1, digest},
      {"standard base64", "f", bytes.size(), standard + "="},
      {"another digest", "f", bytes.size(), digest_of(Bytes(3, 1))},
      {"not cached", "g", bytes.size(), digest},
  };
  // Each case differs from a good request in one point only. For the first, 307,199 bytes are
  // announced, the pass may read 307,200 and does, and the counts disagree. For the second, the
  // file ends one byte short of the announced size.
  for (const auto& c : untrusted) {
    auto reply = save(c.file, c.size, c.digest);
    EXPECT_EQ(reply.kind, "json") << c.what << ": " << reply.error;
    EXPECT_TRUE(reply.value.is_null()) << c.what;
  }
  // No suggested names means that the dialog was never opened for any of these cases.
  EXPECT_TRUE(app->save_dialog_suggestions().empty());

  answer_with(std::nullopt);
  auto cancelled = save("f", bytes.size(), digest);
  EXPECT_EQ(cancelled.value, false);
  // A cancelled save must leave no export record, or a later reveal would look for a copy that was
  // never made.
  EXPECT_FALSE(fs::exists(dir / "export.json"));

  // Saved twice to one place: the copy and the record are replaced; the extension is kept.
  write_text(elsewhere.path() / "report.pdf", "older");
  for (int round = 0; round < 2; ++round) {
    // The answer has no extension. The save adds .pdf from the cached name and so lands on the
    // older file, which it must replace.
    answer_with(elsewhere.path() / "report");
    auto saved = save("f", bytes.size(), digest);
    EXPECT_EQ(saved.value, true) << saved.error;
  }
  auto place = elsewhere.path() / "report.pdf";
  auto text = read_text(place);
  EXPECT_TRUE(Bytes(text.begin(), text.end()) == bytes);
  // The record holds the final path with its extension, not the one the dialog returned.
  EXPECT_EQ(Json::parse(read_text(dir / "export.json")), place.string());
  EXPECT_EQ(app->revealed_paths(), (std::vector<fs::path>{place, place}));
  EXPECT_EQ(app->save_dialog_suggestions().back(), "report.pdf");

  // The dialog may return any path, so the save itself has to refuse one inside the cache.
  answer_with(dir / "inside.pdf");
  expect_error(save("f", bytes.size(), digest), "请选择缓存目录以外的位置保存文件");
}

TEST_F(CachedFiles, SaveLosesToADeleteOrAClearWhileTheDialogIsOpen) {
  auto bytes = bytes_of(1000, 2);
  auto digest = digest_of(bytes);
  cache("f", "a.txt", bytes);
  // The delete takes the cache lock itself, which the save takes only after the dialog. The save
  // then finds the tombstone when it resolves the file again.
  answer_with(elsewhere.path() / "a.txt", [this] { ASSERT_TRUE(files::delete_downloaded_file(*app, "user:1", "f")); });
  expect_error(save("f", bytes.size(), digest), "文件已删除");
  cache("g", "a.txt", bytes);
  // The clearing removes the entry as well, but the save compares the generation before it looks
  // for the file, so the user reads about the clearing and not about a missing file.
  answer_with(elsewhere.path() / "a.txt", [this] { ASSERT_TRUE(files::clear_attachment_cache(*app)); });
  expect_error(save("g", bytes.size(), digest), "数据缓存已清理，请重新操作");
  // Neither a copy nor a leftover temporary may remain at the chosen place.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(CachedFiles, RangedReads) {
  // Ten bytes more than the largest read, so that a range of the full 4 MiB fits even when it does
  // not start at 0.
  const std::uint64_t size = 4 * MiB + 10;
  auto bytes = bytes_of(size, 5);
  cache("f", "big.bin", bytes);
  // From 3 to 4 MiB + 3 is exactly the largest length allowed, and the offset shows that the bytes
  // come from the right place.
  auto whole = read("f", 3, 3 + 4 * MiB, size);
  ASSERT_EQ(whole.kind, "bytes") << whole.error;
  EXPECT_TRUE(whole.bytes == Bytes(bytes.begin() + 3, bytes.begin() + 3 + 4 * MiB));
  // An empty range at the very end is valid and answers with bytes, not with an error.
  auto empty = read("f", size, size, size);
  EXPECT_EQ(empty.kind, "bytes");
  EXPECT_TRUE(empty.bytes.empty());
  // Each row breaks one rule. The first range lies within the file, so only its length is refused;
  // the last range is fine in itself, but the caller expects a file one byte shorter.
  struct Case {
    const char* what;
    std::uint64_t start, end, expected;
  } refused[] = {
      {"4 MiB + 1", 0, 4 * MiB + 1, size},
      {"end past the size", 0, size + 1, size},
      {"start after end", 5, 4, size},
      {"another size", 0, 1, size - 1},
  };
  for (const auto& c : refused) EXPECT_EQ(read("f", c.start, c.end, c.expected).error, "文件读取范围无效") << c.what;
  // A missing file is reported before the range is looked at.
  expect_error(read("nothing", 0, 1, 1), "本地文件不存在，请重新下载");
}

TEST_F(CachedFiles, ExistsIsFalseForAnythingButAUsableCopy) {
  cache("f", "a.txt", Bytes{'a'});
  // Content without the "filename" record, as an interrupted store would leave it.
  fs::create_directories(root / "user_1" / "bare" / "content");
  write_text(root / "user_1" / "bare" / "content" / "a.txt", "a");
  cache("gone", "a.txt", Bytes{'a'});
  ASSERT_EQ(on_file("delete_downloaded_file", "gone").kind, "json");
  // Even "bad/id", which is no valid identifier, answers false instead of an error, so the page
  // can ask about anything.
  for (auto [file, expected] : {std::pair{"f", true}, {"gone", false}, {"bare", false}, {"unknown", false},
                                {"bad/id", false}}) {
    auto reply = on_file("cached_file_exists", file);
    EXPECT_EQ(reply.kind, "json") << file;
    EXPECT_EQ(reply.value, expected) << file;
  }
}

TEST_F(CachedFiles, StoreDecodesTheNameAndRefusesBadInput) {
  // A "%" without two hex digits after it stays as it is, and "+" is not turned into a space.
  // "%FF" decodes to a byte that is not UTF-8. "con" is a reserved device name on Windows, and
  // "%2F" is caught because the name is validated after decoding.
  struct Case {
    const char* header;
    std::string stored;  // "" when refused
    std::string error;
  } cases[] = {
      {"%E6%8A%A5%E5%91%8A.pdf", "报告.pdf", ""},
      {"100%.txt", "100%.txt", ""},
      {"a+b%20c.txt", "a+b c.txt", ""},
      {"%FF.txt", "", "文件名编码无效"},
      {"con.txt", "", "文件名无效，无法复制此文件"},
      {"a%2Fb.txt", "", "文件名无效，无法复制此文件"},
  };
  // Each case gets a file id of its own, so the check that a refused store left no folder cannot
  // be upset by an earlier success.
  int n = 0;
  for (const auto& c : cases) {
    auto file = "s" + std::to_string(n++);
    auto reply = store(file, c.header, Bytes{'x', 'y'});
    if (c.error.empty()) {
      EXPECT_EQ(reply.kind, "json") << c.header << ": " << reply.error;
      auto dir = root / "user_1" / file;
      EXPECT_EQ(read_text(dir / "filename"), c.stored);
      EXPECT_EQ(read_text(dir / "content" / c.stored), "xy");
    } else {
      EXPECT_EQ(reply.error, c.error) << c.header;
      EXPECT_FALSE(fs::exists(root / "user_1" / file)) << c.header;
    }
  }
  expect_error(store("m", std::nullopt, Bytes{1}), "缺少文件信息");
  platform::HttpHeaders headers;
  headers.set("x-quorvin-user", "user:1");
  headers.set("x-quorvin-file", "j");
  headers.set("x-quorvin-filename", "a.txt");
  // The headers are complete and valid here, so the refusal comes from the JSON body alone.
  expect_error(decode(window()->invoke("store_downloaded_file", Json{{"data", 1}}, headers)), "文件数据无效");
  // This account name would share its folder with the tombstones, so it is refused as an
  // identifier.
  expect_error(store("n", "a.txt", Bytes{1}, "attachment-deletions"), "文件标识无效");
}

// The transport takes bodies up to 1 GiB + 64 KiB; a whole file is at most 1 GiB. The bodies are
// called directly, so that the test holds one copy of the body only.
TEST_F(CachedFiles, StoresAndClipboardCopiesOverOneGibibyteAreRefused) {
  // One byte over the limit, the smallest body that must be refused.
  const std::variant<Json, Bytes> body = Bytes(files::max_whole_file + 1);
  platform::HttpHeaders headers;
  headers.set("x-quorvin-user", "user:1");
  headers.set("x-quorvin-file", "huge");
  headers.set("x-quorvin-filename", "huge.bin");
  EXPECT_EQ(files::store_downloaded_file(*app, body, headers).message(), "文件大小超过 1GB 上限");
  EXPECT_EQ(files::copy_file_to_clipboard(*app, body, headers).message(), "文件大小超过 1GB 上限");
  // The size is checked before anything is written, so neither command leaves a folder behind.
  EXPECT_FALSE(fs::exists(root / "user_1" / "huge"));
  EXPECT_FALSE(fs::exists(*app->app_local_data_dir() / "clipboard"));
}

TEST_F(CachedFiles, DeleteLeavesATombstoneThatStoresAndReadsRespect) {
  auto dir = cache("f", "a.txt", Bytes{'a'});
  // The second round finds the folder already gone and must succeed all the same.
  for (int round = 0; round < 2; ++round) {
    auto reply = on_file("delete_downloaded_file", "f");
    EXPECT_EQ(reply.kind, "json") << reply.error;
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(root / "attachment-deletions" / "user_1" / "f.deleted"));
  // The tombstone outlives the removed folder and stops a store that arrives late from bringing
  // the file back.
  expect_error(store("f", "a.txt", Bytes{'b'}), "文件已删除");
  expect_error(read("f", 0, 1, 1), "文件已删除");
  // An account named like the tombstone folder would remove other accounts' tombstones.
  expect_error(on_file("delete_downloaded_file", "user_1", "attachment-deletions"), "文件标识无效");
  EXPECT_TRUE(fs::exists(root / "attachment-deletions" / "user_1" / "f.deleted"));
}

TEST_F(CachedFiles, RevealShowsTheSavedCopyWhileItExists) {
  auto dir = cache("f", "a.txt", Bytes{'a'});
  auto saved = elsewhere.path() / "a.txt";
  write_text(saved, "a");
  ASSERT_TRUE(files::write_export_record(dir, saved));
  EXPECT_EQ(*files::path_to_reveal(*app, "user:1", "f"), saved);
  // The record still names the old place. Since nothing is there any more, the reveal falls back
  // to the cached file and does not go looking for the moved copy.
  fs::rename(saved, elsewhere.path() / "moved.txt");
  EXPECT_EQ(*files::path_to_reveal(*app, "user:1", "f"), dir / "content" / "a.txt");
  EXPECT_EQ(files::path_to_reveal(*app, "user:1", "none").message(), "本地文件不存在，请重新下载");
}

// Only a file of a short list of document, picture, audio and video types opens at once; any
// other opens only after the user agreed, and "取消" opens nothing and is no error. The type is
// GIO's for the name and first bytes; an executable head asks under any name.
TEST_F(CachedFiles, OpeningAnythingButADocumentOrMediaAsksFirst) {
  auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
  // `file` is the id and `name` the cached name, whose ending may be in capitals, as in photo.PNG
  // and setup.EXE. The last three rows turn on the first bytes: an ELF head without an extension,
  // the same head under a .pdf name, and "#!" under a .txt name all lead to the question.
  struct Case {
    std::string file, name;
    Bytes bytes;
    bool asks;
  } cases[] = {
      {"txt", "notes.txt", Bytes{'h', 'i'}, false},
      {"pdf", "report.pdf", text("%PDF-1.4\n"), false},
      {"png", "photo.PNG", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, false},
      {"jpg", "photo.jpg", Bytes{0xff, 0xd8, 0xff, 0xe0}, false},
      {"mp3", "song.mp3", text("ID3\x04"), false},
      {"mp4", "clip.mp4", Bytes{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2'}, false},
      {"docx", "plan.docx", Bytes{'P', 'K', 3, 4}, false},
      {"exe", "setup.EXE", Bytes{1}, true},
      {"desktop", "start.desktop", Bytes{'['}, true},
      {"jar", "tool.jar", Bytes{'P', 'K'}, true},
      {"appimage", "app.AppImage", Bytes{1}, true},
      {"flatpakref", "app.flatpakref", Bytes{'['}, true},
      {"script", "run.sh", Bytes{'e'}, true},
      {"deb", "update.deb", text("!<arch>\n"), true},
      {"rpm", "update.rpm", Bytes{0xed, 0xab, 0xee, 0xdb}, true},
      {"jnlp", "start.jnlp", text("<?xml"), true},
      {"lnk", "文档.lnk", Bytes{'L', 0, 0, 0}, true},
      {"reg", "settings.reg", text("REGEDIT4"), true},
      {"hta", "page.hta", text("<html>"), true},
      {"js", "invoice.js", text("var a"), true},
      {"wsf", "job.wsf", text("<job>"), true},
      {"pif", "old.pif", Bytes{1}, true},
      {"cpl", "panel.cpl", Bytes{1}, true},
      {"html", "page.html", text("<html><script>"), true},
      {"svg", "drawing.svg", text("<svg xmlns=\"http://www.w3.org/2000/svg\">"), true},
      {"docm", "macro.docm", Bytes{'P', 'K', 3, 4}, true},
      {"python", "tool.py", text("import os"), true},
      {"unknown", "data.xyz", Bytes{1, 2, 3}, true},
      {"elf", "photo", Bytes{0x7f, 'E', 'L', 'F', 2}, true},
      {"elf-pdf", "report2.pdf", Bytes{0x7f, 'E', 'L', 'F', 2}, true},
      {"shebang", "readme.txt", Bytes{'#', '!', '/', 'b'}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache(c.file, c.name, c.bytes);
    // The app's lists grow over the whole loop, so each case compares with the counts at its own
    // start.
    auto asked = app->asked().size();
    auto opened = app->opened_paths().size();
    // Refused first, then agreed.
    if (c.asks) app->queue_ask_answer(false);
    // Null in both situations: a file that opened at once and a question answered with no look
    // alike to the page.
    EXPECT_TRUE(on_file("open_downloaded_file", c.file).value.is_null());
    EXPECT_EQ(app->asked().size(), asked + (c.asks ? 1 : 0));
    EXPECT_EQ(app->opened_paths().size(), opened + (c.asks ? 0 : 1));
    if (!c.asks) continue;
    // The question has to name the file, so the user knows what is being agreed to.
    EXPECT_NE(app->asked().back().second.find(c.name), std::string::npos);
    app->queue_ask_answer(true);
    EXPECT_TRUE(on_file("open_downloaded_file", c.file).value.is_null());
    // Stops the test when nothing was opened, because the next line reads the last entry of the
    // list.
    ASSERT_EQ(app->opened_paths().size(), opened + 1);
    EXPECT_EQ(app->opened_paths().back().filename(), c.name);
  }
}

}  // namespace
}  // namespace quorvin::shell::testing
