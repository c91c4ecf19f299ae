// The download commands through the page transport and the dispatcher.

#include "files/testing/download_fixture.hpp"

#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "files/cache_clearing.hpp"
#include "files/cached_files.hpp"

namespace quorvin::shell::testing {
namespace {

// The cases the interface's fake cache answers alike (tests/contract/attachment-cache-cases.json).
class AttachmentCacheCases : public DownloadCommands {
 protected:
  // Runs the steps of one case in order. A step names a command and its arguments, and may state
  // an expected error, value or byte length, or a label under which its reply is kept.
  void run_case(const Json& entry) {
    // Real tokens differ from run to run, so the table refers to them by label and this map
    // resolves the labels.
    std::map<std::string, std::string> tokens;
    int at = 0;
    for (const auto& step : entry["steps"]) {
      SCOPED_TRACE("step " + std::to_string(at++) + ": " + step.dump());
      const auto command = step["call"].get<std::string>();
      PageReply reply;
      if (command == "write_download_file") {
        // Chunks go as raw bytes with the token in a header, so the table gives just a size and
        // the content is made up here.
        reply = write(tokens[step["token"].get<std::string>()], bytes_of(step["size"].get<std::uint64_t>(), 7));
      } else {
        // A copy, because the placeholders are replaced in place and the table is const.
        Json args = step["args"];
        // A string such as "$a" stands for the token stored under "a"; other values pass
        // unchanged.
        for (auto& [key, value] : args.items())
          if (value.is_string() && value.get<std::string>().rfind('$', 0) == 0) value = tokens[value.get<std::string>().substr(1)];
        reply = call(command, args);
      }
      if (step.contains("error")) {
        expect_error(reply, step["error"].get<std::string>());
        // An expected error ends the step, so none of the checks on a good reply run.
        continue;
      }
      // A fatal failure leaves run_case only; the caller goes on with the next case.
      ASSERT_NE(reply.kind, "error") << reply.error;
      if (step.contains("as")) tokens[step["as"].get<std::string>()] = reply.value.get<std::string>();
      if (step.contains("value")) {
        EXPECT_EQ(reply.value, step["value"]);
      }
      if (step.contains("length")) {
        EXPECT_EQ(reply.bytes.size(), step["length"].get<std::size_t>());
      }
    }
  }
};

TEST_F(AttachmentCacheCases, TheSharedTableAsTheShellAnswersIt) {
  std::ifstream file(QUORVIN_ATTACHMENT_CACHE_CASES_FILE);
  ASSERT_TRUE(file) << QUORVIN_ATTACHMENT_CACHE_CASES_FILE;
  std::stringstream text;
  text << file.rdbuf();
  // Exceptions are off, so broken JSON comes back as a discarded value for the next line to catch.
  auto table = Json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(table.is_discarded());
  // Guards against an emptied table, with which the loop would pass without testing anything.
  ASSERT_GE(table["cases"].size(), 5u);
  for (const auto& entry : table["cases"]) {
    SCOPED_TRACE(entry["name"].get<std::string>());
    // Every case starts from an empty cache and no downloads.
    {
      // The inner block gives the lock back before run_case, whose commands need the registry
      // themselves.
      auto registry = files::download_registry().lock();
      if (registry) (***registry).clear();
    }
    // Goes after the registry is cleared, so no open download still has a temporary in the tree.
    fs::remove_all(root);
    run_case(entry);
  }
}

TEST_F(DownloadCommands, TwelveMebibytesArriveAsFiveFiveAndTwo) {
  // 12 MiB are due as chunks of 5, 5 and 2 MiB; the steps below offer wrong sizes in between.
  auto token = begun("file:a", "报告.pdf", 12 * MiB);
  ASSERT_FALSE(token.empty());
  EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) << token;
  // The colon of an id becomes an underscore in the folder name.
  auto dir = root / "user_1" / "file_a";
  // The temporary exists from the begin on, before the first byte arrives.
  ASSERT_EQ(temporaries(dir).size(), 1u);

  auto whole = bytes_of(12 * MiB, 7);
  // A short first chunk is refused and the task stays usable.
  expect_error(write(token, Bytes(whole.begin(), whole.begin() + 4 * MiB)), "文件分块大小异常");
  expect_error(write(token, {}), "文件分块大小异常");
  for (auto [from, to] : {std::pair{std::uint64_t{0}, 5 * MiB}, {5 * MiB, 10 * MiB}}) {
    auto reply = write(token, Bytes(whole.begin() + from, whole.begin() + to));
    EXPECT_EQ(reply.kind, "json") << reply.error;
    EXPECT_TRUE(reply.value.is_null());
  }
  // A full 5 MiB is too much now, as only 2 MiB are left.
  expect_error(write(token, Bytes(whole.begin(), whole.begin() + 5 * MiB)), "文件分块大小异常");
  EXPECT_EQ(write(token, Bytes(whole.begin() + 10 * MiB, whole.end())).kind, "json");
  expect_error(write(token, Bytes(1, 0)), "文件分块大小异常");  // nothing is due after the last chunk

  auto done = finish(token);
  EXPECT_EQ(done.kind, "json") << done.error;
  auto content = dir / "content" / "报告.pdf";
  EXPECT_EQ(read_text(dir / "filename"), "报告.pdf");
  auto text = read_text(content);
  EXPECT_TRUE(Bytes(text.begin(), text.end()) == whole);
  // The finish leaves no temporary beside the content.
  EXPECT_TRUE(temporaries(dir).empty());
  // The lookup takes the ids with their colons and arrives at the same folder.
  EXPECT_EQ(*files::resolve_cached_file(*app, "user:1", "file:a"), content);
  // The tree is private to the user.
  for (auto [path, mode] : {std::pair{root, 0700u}, {dir, 0700u}, {dir / "content", 0700u}, {content, 0600u},
                            {dir / "filename", 0600u}})
    EXPECT_EQ(static_cast<unsigned>(fs::status(path).permissions()) & 0777u, mode) << path;
  // The finish ended the task, so the token is unknown now; before it, the same surplus byte was
  // an error of size.
  expect_error(write(token, Bytes(1, 0)), "下载任务不存在");
  expect_error(finish(token), "下载任务不存在");
}

// A finish or a clearing holds the registry through a flush or a copy of up to 1 GiB; a chunk
// write or an abort arriving on the main thread meanwhile returns at once and answers later.
TEST_F(DownloadCommands, WritesAndAbortsNeverWaitForTheRegistryOnTheCallingThread) {
  // 6 MiB are due as 5 and 1, which leaves a chunk to send once the lock is gone.
  auto token = begun("file:busy", "busy.bin", 6 * MiB);
  auto dropped = begun("file:dropped", "dropped.bin", 1);
  // The answers come from elsewhere later on, so futures carry them back to the test.
  std::promise<Result<void>> wrote, aborted;
  auto written = wrote.get_future();
  auto gone = aborted.get_future();
  platform::HttpHeaders headers;
  headers.set("x-quorvin-download", token);
  auto chunk = bytes_of(5 * MiB, 3);
  {
    // Held by this thread: a call that waited for it here would never return.
    auto held = files::download_registry().lock();
    ASSERT_TRUE(held);
    files::write_download_file(std::move(chunk), headers, platform::Completion<void>([&](Result<void> result) {
                                 wrote.set_value(std::move(result));
                               }));
    files::abort_download_file(dropped, platform::Completion<void>([&](Result<void> result) {
                                 aborted.set_value(std::move(result));
                               }));
    // No answer within 200 ms shows that the write is waiting for the registry on some other
    // thread.
    EXPECT_EQ(written.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the chunk was written while the registry was held";
  }
  // Waited for after the block, since get inside it would block while this thread still held the
  // lock.
  EXPECT_TRUE(written.get());
  EXPECT_TRUE(gone.get());
  // The last 1 MiB is the right size only if the 5 MiB sent under the lock were counted.
  EXPECT_EQ(write(token, bytes_of(1 * MiB, 4)).kind, "json") << "the chunk written later counted";
  EXPECT_EQ(finish(token).kind, "json");
  // The abort given while the registry was held took effect too.
  expect_error(finish(dropped), "下载任务不存在");
}

TEST_F(DownloadCommands, SizeAndNameAreCheckedFirst) {
  // Exactly 1 GiB is still allowed.
  EXPECT_EQ(begin("f1", "a.bin", 1024 * MiB).kind, "json");
  // Zero and one byte too many are refused with the same text.
  for (std::uint64_t size : {std::uint64_t{0}, 1024 * MiB + 1}) expect_error(begin("f2", "a.bin", size), "文件大小超过 1GB 上限");
  // Covers leaving the folder, a separator, a device name reserved on Windows and a trailing dot.
  for (std::string name : {"../escape.txt", "..", "a/b", "con.txt", "x."})
    expect_error(begin("f3", name, 10), "文件名无效，无法复制此文件");
  expect_error(begin("bad/id", "a.bin", 10), "文件标识无效");
  expect_error(begin("f4", "a.bin", 10, nullptr, std::string(161, 'u')), "文件标识无效");
  // The refused names left not even a folder.
  EXPECT_FALSE(fs::exists(root / "user_1" / "f3"));
  // A name longer than a Linux file system stores is refused before anything is written.
  expect_error(begin("f5", std::string(252, 'n') + ".bin", 10), "文件名无效，无法复制此文件");
  EXPECT_EQ(begin("f6", "a.bin", 10, false).kind, "json");
  // The tombstone folder is no account's cache folder.
  expect_error(begin("f7", "a.bin", 10, nullptr, "attachment-deletions"), "文件标识无效");
}

TEST_F(DownloadCommands, SixAtOnceAndOnePerFile) {
  std::vector<std::string> tokens;
  // f0 to f5 fill all six places.
  for (int i = 0; i < 6; ++i) tokens.push_back(begun("f" + std::to_string(i), "a.bin", 10));
  expect_error(begin("f6", "a.bin", 10), "下载任务繁忙，请稍后重试");
  // Five stay open, so the refusal of f1 that follows is due to the file being in use and not to
  // the limit.
  EXPECT_EQ(abort(tokens[0]).kind, "json");
  // A second download of an open file is refused even under another name, also as a:b / a_b.
  expect_error(begin("f1", "other.bin", 10), "下载任务繁忙，请稍后重试");
  // f:x is stored as f_x, so the two ids would share a folder.
  auto seventh = begun("f:x", "a.bin", 10);
  expect_error(begin("f_x", "a.bin", 10), "下载任务繁忙，请稍后重试");
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), 6u) << "tokens never repeat";
  // Compared as numbers, because as text "10" would sort before "9".
  EXPECT_GT(std::stoull(seventh), std::stoull(tokens.back()));
}

TEST_F(DownloadCommands, AbortDeletesTheTemporary) {
  auto token = begun("f", "a.bin", 6 * MiB);
  auto dir = root / "user_1" / "f";
  // One chunk of two, so the abort meets a temporary with content in it.
  EXPECT_EQ(write(token, bytes_of(5 * MiB, 1)).kind, "json");
  ASSERT_EQ(temporaries(dir).size(), 1u);
  EXPECT_EQ(abort(token).kind, "json");
  EXPECT_TRUE(temporaries(dir).empty());
  // The name record belongs to a finished download, so an aborted one leaves none.
  EXPECT_FALSE(fs::exists(dir / "filename"));
  expect_error(write(token, bytes_of(MiB, 1)), "下载任务不存在");
  // Aborting an unknown token succeeds with null, so a page may abort twice or too late without an
  // error.
  auto unknown = abort("no-such-token");
  EXPECT_EQ(unknown.kind, "json");
  EXPECT_TRUE(unknown.value.is_null());
  // The file may be downloaded again.
  EXPECT_EQ(begin("f", "a.bin", 10).kind, "json");
}

TEST_F(DownloadCommands, AnEarlyFinishDropsTheTaskAndTheTemporary) {
  auto token = begun("f", "a.bin", 6 * MiB);
  auto dir = root / "user_1" / "f";
  EXPECT_EQ(write(token, bytes_of(5 * MiB, 1)).kind, "json");
  // Only 5 of the 6 MiB have arrived.
  expect_error(finish(token), "下载文件大小异常");
  EXPECT_TRUE(temporaries(dir).empty());
  EXPECT_FALSE(fs::exists(dir / "content" / "a.bin"));
  // The failed finish has ended the task, so the missing chunk can no longer be sent; the page has
  // to begin again.
  expect_error(write(token, bytes_of(MiB, 1)), "下载任务不存在");
}

TEST_F(DownloadCommands, TheHeaderAndTheBodyAreChecked) {
  auto token = begun("f", "a.bin", 10);
  expect_error(call_raw("write_download_file", Bytes(10, 1)), "缺少下载标识");
  // Bytes outside ASCII in the header count as a missing token.
  expect_error(write("\xe4\xb8\xad", Bytes(10, 1)), "缺少下载标识");
  // A line break after the token is refused too and not trimmed off.
  expect_error(write("1\n", Bytes(10, 1)), "缺少下载标识");
  platform::HttpHeaders headers;
  headers.set("x-quorvin-download", token);
  expect_error(decode(window()->invoke("write_download_file", Json{{"data", "x"}})), "缺少下载标识");
  // A well-formed token that was not handed out passes the header check and fails at the lookup.
  expect_error(write("999999999", Bytes(10, 1)), "下载任务不存在");
  EXPECT_EQ(write(token, Bytes(10, 1)).kind, "json") << "the task survived the refusals";
  EXPECT_EQ(finish(token).kind, "json");
}

TEST_F(DownloadCommands, DeletedFilesAreRefusedAtEveryStep) {
  auto dir = root / "user_1" / "f";
  auto token = begun("f", "a.bin", 10);
  // The deletion arrives while the download is open.
  ASSERT_TRUE(files::write_deletion_marker(dir));
  expect_error(write(token, Bytes(10, 1)), "文件已删除");
  // The file also has an open download, yet the reply names the deletion and not the busy task.
  expect_error(begin("f", "b.bin", 10), "文件已删除");
  // An abort still works on a deleted file, so its task can be ended.
  EXPECT_EQ(abort(token).kind, "json");
  // No task is open any more; the marker alone refuses this one.
  expect_error(begin("f", "a.bin", 10), "文件已删除");

  // The other form of marker: a file named after the folder with ".deleted", lying beside it.
  auto legacy = root / "user_1" / "g.deleted";
  auto late = begun("g", "a.bin", 10);
  // All bytes are in before the marker appears, so the finish is the step that has to notice it.
  EXPECT_EQ(write(late, Bytes(10, 1)).kind, "json");
  write_text(legacy, "");
  expect_error(finish(late), "文件已删除");
  EXPECT_TRUE(temporaries(root / "user_1" / "g").empty());
  EXPECT_FALSE(fs::exists(root / "user_1" / "g" / "content" / "a.bin"));
}

TEST_F(DownloadCommands, ANewNameReplacesTheRecordAndKeepsTheOldContent) {
  auto first = begun("f", "old.txt", 3);
  EXPECT_EQ(write(first, Bytes{'o', 'l', 'd'}).kind, "json");
  EXPECT_EQ(finish(first).kind, "json");
  auto second = begun("f", "new.txt", 3);
  EXPECT_EQ(write(second, Bytes{'n', 'e', 'w'}).kind, "json");
  EXPECT_EQ(finish(second).kind, "json");
  auto dir = root / "user_1" / "f";
  // The record names one file, the newest.
  EXPECT_EQ(read_text(dir / "filename"), "new.txt");
  EXPECT_EQ(read_text(dir / "content" / "new.txt"), "new");
  // The old content stays in the folder although the record no longer names it.
  EXPECT_EQ(read_text(dir / "content" / "old.txt"), "old");
}

TEST_F(DownloadCommands, APageLoadOrTenIdleMinutesEndTheDownloadsLeftBehind) {
  auto left = begun("f1", "a.bin", 10);
  auto dir = root / "user_1" / "f1";
  ASSERT_EQ(temporaries(dir).size(), 1u);
  app->start_load("message-notifications");
  // The download survives the other window's load and takes its bytes.
  EXPECT_EQ(write(left, Bytes(10, 1)).kind, "json") << "another window's load leaves it";
  app->start_load("main");
  // All bytes had arrived; the load of the main window ended the task all the same.
  expect_error(finish(left), "下载任务不存在");
  EXPECT_TRUE(temporaries(dir).empty());

  auto idle = begun("f2", "a.bin", 10);
  auto busy = begun("f3", "a.bin", 10);
  {
    // Moves the last activity back in place of waiting. The block ends before the next command,
    // which needs the lock.
    auto registry = files::download_registry().lock();
    (***registry).at(idle).last_activity -= std::chrono::minutes(10);
    (***registry).at(busy).last_activity -= std::chrono::minutes(9);
  }
  // The begin is what drops idle downloads. Ten minutes are enough to be dropped, nine are not.
  EXPECT_EQ(begin("f4", "a.bin", 10).kind, "json");
  // The page is told apart why its download is gone: dropped for idleness, not never begun.
  expect_error(write(idle, Bytes(10, 1)), std::string(files::expired_download_text));
  expect_error(finish(idle), std::string(files::expired_download_text));
  EXPECT_TRUE(temporaries(root / "user_1" / "f2").empty());
  // A write counts on the download that was idle for nine minutes.
  EXPECT_EQ(write(busy, Bytes(10, 1)).kind, "json");
  // A token that was not handed out gets the plain text for an unknown task.
  expect_error(write("12345", Bytes(10, 1)), "下载任务不存在");
}

// Adds a scripted save dialog and a folder outside the cache to choose places in.
class SaveAsDownloads : public DownloadCommands {
 protected:
  // No place means the user cancelled. Meanwhile runs before the dialog answers, so a test can
  // change the cache while the dialog is open. Both are captured by value because the dialog is
  // answered after this returns.
  void answer_with(std::optional<fs::path> place, std::function<void()> meanwhile = {}) {
    app->queue_save_dialog([place, meanwhile](const std::string&) -> Result<platform::SaveDialogAnswer> {
      if (meanwhile) meanwhile();
      platform::SaveDialogAnswer answer;
      answer.cancelled = !place;
      answer.path = place;
      return answer;
    });
  }
  /// A whole save-as download of `bytes`; the reply of the finish.
  PageReply download(const std::string& file, const std::string& name, const Bytes& bytes) {
    auto begun = begin(file, name, bytes.size(), true);
    // A cancelled dialog gives null and a refusal gives an error; either is handed back in place
    // of the finish.
    if (begun.kind != "json" || !begun.value.is_string()) return begun;
    auto token = begun.value.get<std::string>();
    // 11 MiB go out as 5, 5 and 1 MiB.
    for (std::uint64_t at = 0; at < bytes.size(); at += 5 * MiB) {
      auto to = std::min<std::uint64_t>(bytes.size(), at + 5 * MiB);
      auto wrote = write(token, Bytes(bytes.begin() + at, bytes.begin() + to));
      if (wrote.kind != "json") return wrote;
    }
    return finish(token);
  }
  TempDir elsewhere;
};

TEST_F(SaveAsDownloads, TheCopyLandsAtTheChosenPlaceWithTheExtensionKeptAndIsShown) {
  auto bytes = bytes_of(11 * MiB, 3);
  // Chosen without an extension; the copy gets .pdf from the name of the download.
  answer_with(elsewhere.path() / "report");
  auto done = download("f", "report.pdf", bytes);
  ASSERT_EQ(done.kind, "json") << done.error;
  auto saved = elsewhere.path() / "report.pdf";
  auto text = read_text(saved);
  EXPECT_TRUE(Bytes(text.begin(), text.end()) == bytes);
  auto dir = root / "user_1" / "f";
  // The record holds the final path as a JSON string, with the extension that was added.
  EXPECT_EQ(Json::parse(read_text(dir / "export.json")), saved.string());
  // The cache keeps its own entry beside the saved copy.
  EXPECT_EQ(read_text(dir / "filename"), "report.pdf");
  EXPECT_EQ(app->save_dialog_suggestions(), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(app->revealed_paths(), std::vector<fs::path>{saved});
  for (const auto& entry : fs::directory_iterator(elsewhere.path()))
    EXPECT_EQ(entry.path(), saved) << "no temporary stays beside the copy";

  // A folder that cannot be shown is reported after the copy is made.
  app->fail_reveals("no file manager");
  answer_with(elsewhere.path() / "second.pdf");
  // The reply is an error although the file is in place, so a page must not take it for a failed
  // save.
  expect_error(download("g", "report.pdf", Bytes(7, 1)), "文件已保存，但无法打开所在目录");
  EXPECT_EQ(read_text(elsewhere.path() / "second.pdf"), std::string(7, '\x01'));
}

TEST_F(SaveAsDownloads, ADownloadPausedByTheUserOutlastsTheIdleLimitAndSavesWhereChosen) {
  auto bytes = bytes_of(6 * MiB, 5);
  answer_with(elsewhere.path() / "paused.pdf");
  auto begun_reply = begin("p", "paused.pdf", bytes.size(), true);
  ASSERT_EQ(begun_reply.kind, "json") << begun_reply.error;
  auto token = begun_reply.value.get<std::string>();
  // 5 of 6 MiB, so the download is paused with one chunk still due.
  ASSERT_EQ(write(token, Bytes(bytes.begin(), bytes.begin() + 5 * MiB)).kind, "json");
  ASSERT_EQ(mark(token, Json{{"paused", true}}).kind, "json");
  {
    // Eleven minutes without activity would end a download that is not paused.
    auto registry = files::download_registry().lock();
    (***registry).at(token).last_activity -= std::chrono::minutes(11);
  }
  // This begin clears out idle downloads, and the paused one has to outlast it.
  EXPECT_EQ(begin("other", "a.bin", 10).kind, "json") << "a begin drops the idle downloads";

  // Going on counts as activity; the rest arrives and the copy lands at the chosen place.
  ASSERT_EQ(mark(token, Json{{"paused", false}}).kind, "json");
  ASSERT_EQ(write(token, Bytes(bytes.begin() + 5 * MiB, bytes.end())).kind, "json");
  auto done = finish(token);
  ASSERT_EQ(done.kind, "json") << done.error;
  auto text = read_text(elsewhere.path() / "paused.pdf");
  EXPECT_TRUE(Bytes(text.begin(), text.end()) == bytes);

  // Once going on again it is idle like any other; marks other than a pause are refused.
  answer_with(elsewhere.path() / "again.pdf");
  auto again = begin("q", "again.pdf", 10, true).value.get<std::string>();
  // A number for the flag, an extra key, no key at all and a value that is no object.
  for (const Json& bad : {Json{{"paused", 1}}, Json{{"paused", true}, {"x", 1}}, Json::object(), Json("paused")})
    expect_error(mark(again, bad), "文件数据无效");
  // Paused and resumed, to show that a past pause gives no lasting protection.
  ASSERT_EQ(mark(again, Json{{"paused", true}}).kind, "json");
  ASSERT_EQ(mark(again, Json{{"paused", false}}).kind, "json");
  {
    auto registry = files::download_registry().lock();
    (***registry).at(again).last_activity -= std::chrono::minutes(10);
  }
  EXPECT_EQ(begin("other2", "a.bin", 10).kind, "json");
  // The refused token is told that it expired, as a write or a finish would be.
  expect_error(mark(again, Json{{"paused", true}}), std::string(files::expired_download_text));
}

TEST_F(SaveAsDownloads, RefusalsBeforeAnythingIsBegun) {
  answer_with(std::nullopt);
  auto cancelled = begin("f1", "a.pdf", 10, true);
  EXPECT_EQ(cancelled.kind, "json");
  // Cancelling is no error: the page gets null where a token would be.
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_FALSE(fs::exists(root / "user_1" / "f1"));

  fs::create_directories(root / "user_1");
  // A place inside the cache itself is refused.
  answer_with(root / "user_1" / "a.pdf");
  expect_error(begin("f2", "a.pdf", 10, true), "请选择缓存目录以外的位置保存文件");
  // The link lies outside the cache but leads into it, so comparing the chosen path as text would
  // not be enough.
  fs::create_directory_symlink(root / "user_1", elsewhere.path() / "link");
  answer_with(elsewhere.path() / "link" / "a.pdf");
  expect_error(begin("f3", "a.pdf", 10, true), "请选择缓存目录以外的位置保存文件");

  // The dialog never opens for a deleted file.
  ASSERT_TRUE(files::write_deletion_marker(root / "user_1" / "f4"));
  // The number of dialogs opened so far; an unchanged count afterwards proves that none was shown.
  auto asked = app->save_dialog_suggestions().size();
  expect_error(begin("f4", "a.pdf", 10, true), "文件已删除");
  EXPECT_EQ(app->save_dialog_suggestions().size(), asked);

  // A place that is no local file, and a dialog that fails.
  app->queue_save_dialog([](const std::string&) -> Result<platform::SaveDialogAnswer> { return platform::SaveDialogAnswer{}; });
  expect_error(begin("f5", "a.pdf", 10, true), "保存路径无效");
  app->queue_save_dialog([](const std::string&) -> Result<platform::SaveDialogAnswer> { return make_error("gone"); });
  // The dialog's own message is replaced by the text for the page.
  expect_error(begin("f6", "a.pdf", 10, true), "无法选择保存位置");
  // None of the refusals left a task that would take up one of the six places.
  EXPECT_TRUE((***files::download_registry().lock()).empty());
}

TEST_F(SaveAsDownloads, AClearOrADeleteWhileTheDialogIsOpenWins) {
  // The clearing runs inside the dialog's answer, after the begin was called and before it has a
  // place to save to.
  answer_with(elsewhere.path() / "a.pdf", [this] { ASSERT_TRUE(files::clear_attachment_cache(*app)); });
  expect_error(begin("f1", "a.pdf", 10, true), "数据缓存已清理，请重新操作");
  answer_with(elsewhere.path() / "a.pdf", [this] {
    // The same moment, but with just this one file deleted, which is reported with a text of its
    // own.
    ASSERT_TRUE(files::delete_downloaded_file(*app, "user:1", "f2"));
  });
  expect_error(begin("f2", "a.pdf", 10, true), "文件已删除");
  // Neither attempt put a file at the chosen place.
  EXPECT_FALSE(fs::exists(elsewhere.path() / "a.pdf"));
}

}  // namespace
}  // namespace quorvin::shell::testing
