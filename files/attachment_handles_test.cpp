// Attachment handles: registration checks, ranged reads and release, directly and through the
// dispatcher.

#include "files/attachment_handles.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/token_counter.hpp"
#include "platform/unique_fd.hpp"
#include "tests/support/dispatch_fixture.hpp"

namespace quorvin::files {
namespace {

namespace fs = std::filesystem;

// Gives a test its own directory under /tmp and deletes it with its contents when the object goes
// out of scope, so files of one test never meet those of another.
class TempTree {
 public:
  TempTree() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array rather than a
    // pointer to a literal.
    char pattern[] = "/tmp/quorvin-handles-XXXXXX";
    m_root = ::mkdtemp(pattern);
  }
  ~TempTree() {
    // The error_code overload keeps a failed deletion from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  std::string write(const std::string& name, const std::string& content) const {
    auto path = m_root / name;
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the path is returned. Writing to an existing name truncates that file and keeps its inode,
    // which the changed-file test depends on.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  fs::path root() const { return m_root; }

 private:
  fs::path m_root;
};

// Sets access and modification time together. The call itself moves the change time to the
// present, which is why restoring an old modification time cannot hide a rewrite.
void set_mtime(const std::string& path, std::int64_t seconds, long nanos = 0) {
  timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string text(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A clipboard entry for a path of the test's tree (its names need no escapes).
std::string uri(const std::string& path) { return "file://" + path; }

// Sends accepted and refused inputs through one registration, so a refusal must neither stop the
// call nor shift the records after it. Results are matched to cases by position.
TEST(AttachmentHandles, EachInputGetsItsRecordInOrder) {
  TempTree tree;
  auto file = tree.write("a.txt", "hello");
  set_mtime(file, 1'700'000'000, 123'456'789);
  fs::create_directory(tree.root() / "folder");
  fs::create_symlink(file, tree.root() / "link.txt");
  ::mkfifo((tree.root() / "pipe").c_str(), 0600);
  auto spaced = tree.write("a b.txt", "xy");
  // Drawing a token uses up one counter value, so handles issued afterwards must be greater than
  // this one.
  auto before = std::stoull(next_token());

  AttachmentHandles handles;
  struct Case {
    std::string input;
    std::string name;
    std::optional<std::string> error;
  };
  // Keeps a descriptor open so that /proc/self/fd/N and /dev/fd/N name an existing file; their
  // refusal then cannot come from a missing target.
  platform::UniqueFd held(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  // A refused entry keeps the last part of its input unescaped: no%20such.txt comes back as
  // written, while the accepted a%20b.txt becomes "a b.txt". The size checks below use positions 0
  // and 5, so new cases belong after those.
  std::vector<Case> cases = {
      {uri(file), "a.txt", std::nullopt},
      {uri((tree.root() / "folder").string()), "folder", "暂不支持发送文件夹，请先压缩为文件"},
      {uri((tree.root() / "missing.txt").string()), "missing.txt", "文件已移动或无法读取，请重新添加"},
      // A link reports its target's name.
      {uri((tree.root() / "link.txt").string()), "a.txt", std::nullopt},
      // A pipe would block the reads.
      {uri((tree.root() / "pipe").string()), "pipe", "暂不支持发送文件夹，请先压缩为文件"},
      {"file://" + (tree.root() / "a%20b.txt").string(), "a b.txt", std::nullopt},
      {"file://localhost" + (tree.root() / "a%20b.txt").string(), "a b.txt", std::nullopt},
      {"file://" + (tree.root() / "no%20such.txt").string(), "no%20such.txt", "文件已移动或无法读取，请重新添加"},
      {"file://server/share/x%20y.txt", "x%20y.txt", "剪贴板文件路径无效"},
      {"file://" + (tree.root() / "bad%00.txt").string(), "bad%00.txt", "剪贴板文件路径无效"},
      {"", "", "剪贴板文件路径无效"},
      // Only absolute file:// URLs: a bare path, absolute or read against the working folder,
      // names nothing the user copied.
      {file, "a.txt", "剪贴板文件路径无效"},
      {".ssh/id_ed25519", "id_ed25519", "剪贴板文件路径无效"},
      {"file:.ssh/id", "id", "剪贴板文件路径无效"},
      {"https://example.invalid/a.txt", "a.txt", "剪贴板文件路径无效"},
      // Nothing through /proc: its magic links reach any file a process holds or sees.
      {uri("/proc/self/root" + file), "a.txt", "文件不可读取，请重新添加"},
      {uri("/proc/self/cwd/" + fs::relative(file, fs::current_path()).string()), "a.txt", "文件不可读取，请重新添加"},
      {uri("/proc/self/fd/" + std::to_string(held.get())), std::to_string(held.get()), "文件不可读取，请重新添加"},
      {uri("/dev/fd/" + std::to_string(held.get())), std::to_string(held.get()), "文件不可读取，请重新添加"},
      {uri("/proc/self/environ"), "environ", "文件不可读取，请重新添加"},
      {uri("/tmp/../proc/self/status"), "status", "文件不可读取，请重新添加"},
  };
  std::vector<std::string> inputs;
  for (const auto& c : cases) inputs.push_back(c.input);
  auto records = register_attachment_paths(handles, inputs);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), cases.size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].input);
    const auto& record = (*records)[i];
    EXPECT_EQ(record.name, cases[i].name);
    EXPECT_EQ(record.error, cases[i].error);
    if (cases[i].error) {
      EXPECT_EQ(record.handle, "");
      EXPECT_EQ(record.size, 0u);
      EXPECT_EQ(record.modified, 0u);
    } else {
      // Handles are fresh counter values, drawn only for accepted inputs.
      EXPECT_GT(std::stoull(record.handle), before);
      // insert reports false for a duplicate. The file and its link, like the two spellings of "a
      // b.txt", name the same file and still need separate handles.
      EXPECT_TRUE(seen.insert(record.handle).second);
    }
  }
  EXPECT_EQ((*records)[0].size, 5u);
  // The file's 123'456'789 nanoseconds past the second are cut down to 123 milliseconds.
  EXPECT_EQ((*records)[0].modified, 1'700'000'000'123u);
  EXPECT_EQ((*records)[5].size, 2u);
  // Four inputs were accepted and this call draws one more value, so the sum also proves that
  // refused inputs drew none.
  EXPECT_EQ(std::stoull(next_token()), before + 4 + 1);
}

// Compares the dumped text rather than parsed values, since parsing would hide the key order. The
// size is the largest 64-bit unsigned value, which would lose digits if it passed through a
// double.
TEST(AttachmentHandles, RecordJsonInItsKeyOrder) {
  EXPECT_EQ(
      to_json(AttachmentHandleInfo{"12", "报告.pdf", 18446744073709551615u, 1'700'000'000'123u, std::nullopt}).dump(),
      R"({"handle":"12","name":"报告.pdf","size":18446744073709551615,"modified":1700000000123,"error":null})");
  EXPECT_EQ(to_json(AttachmentHandleInfo{"", "x", 0, 0, "剪贴板文件路径无效"}).dump(),
            R"({"handle":"","name":"x","size":0,"modified":0,"error":"剪贴板文件路径无效"})");
}

// A time before 1970 is a negative count that the unsigned fields cannot hold. The refusal belongs
// to the one record; the registration as a whole still succeeds.
TEST(AttachmentHandles, RefusesTimesBefore1970) {
  TempTree tree;
  auto file = tree.write("old.txt", "x");
  set_mtime(file, -11'644'473'600);  // 1601-01-01
  AttachmentHandles handles;
  auto records = register_attachment_paths(handles, {uri(file)});
  ASSERT_TRUE(records);
  EXPECT_EQ((*records)[0].error, "文件时间无效");
}

TEST(AttachmentHandles, RangeReadsAreBoundedBySizeAndChunk) {
  TempTree tree;
  // Ten bytes more than one chunk, so the chunk limit can be exceeded while the range still lies
  // inside the file. The marked first and last bytes expose a read shifted at either end.
  std::string content(max_attachment_read + 10, 'q');
  content[0] = 'A';
  content[max_attachment_read + 9] = 'Z';
  auto file = tree.write("big.bin", content);
  AttachmentHandles handles;
  auto handle = (*register_attachment_paths(handles, {uri(file)}))[0].handle;
  auto size = content.size();

  struct Case {
    std::uint64_t start, end;
    std::optional<std::string> error;
    std::size_t length;
  };
  // The end is exclusive: size..size is a valid empty range, and size-1..size reads just the 'Z'.
  // From 10 to 10 + max_attachment_read is exactly one chunk ending at the file's end; starting at
  // 9 makes it one byte too long.
  std::vector<Case> cases = {
      {0, 3, std::nullopt, 3},
      {size, size, std::nullopt, 0},
      {size - 1, size, std::nullopt, 1},
      {10, 10 + max_attachment_read, std::nullopt, max_attachment_read},
      {9, 10 + max_attachment_read, "文件读取范围无效", 0},
      {0, size + 1, "文件读取范围无效", 0},
      {5, 4, "文件读取范围无效", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    auto bytes = read_attachment_bytes(handles, handle, c.start, c.end);
    if (c.error) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.message(), *c.error);
    } else {
      ASSERT_TRUE(bytes) << bytes.message();
      EXPECT_EQ(text(*bytes), content.substr(c.start, c.length));
    }
  }
  EXPECT_EQ(read_attachment_bytes(handles, "999999999", 0, 1).message(), "文件已移除，请重新添加");
}

// Walks one file through rewrites, removal and replacement. The steps build on each other, since
// each leaves the file in the state the next one starts from.
TEST(AttachmentHandles, AChangedOrRemovedFileIsRefusedUntilReleased) {
  TempTree tree;
  auto file = tree.write("doc.txt", "abcdef");
  set_mtime(file, 1'700'000'000);
  AttachmentHandles handles;
  // Registering the same file twice gives two independent handles; the second is kept aside for
  // the replaced file below.
  auto records = *register_attachment_paths(handles, {uri(file), uri(file)});
  auto first = records[0].handle, second = records[1].handle;
  ASSERT_NE(first, second);
  EXPECT_EQ(text(*read_attachment_bytes(handles, first, 1, 3)), "bc");

  // Same length, new time; then back to the old time but another length; then the old bytes
  // and time written back into the same file, which its change time still tells.
  tree.write("doc.txt", "ABCDEF");
  // A single nanosecond of difference is enough to refuse the read.
  set_mtime(file, 1'700'000'000, 1);
  EXPECT_EQ(read_attachment_bytes(handles, first, 0, 6).message(), "文件内容已变化，请移除后重新添加");
  tree.write("doc.txt", "abcdefg");
  set_mtime(file, 1'700'000'000);
  EXPECT_EQ(read_attachment_bytes(handles, first, 0, 6).message(), "文件内容已变化，请移除后重新添加");
  // Size, modification time and inode match the registration again here, so the change time alone
  // has to cause the refusal.
  tree.write("doc.txt", "abcdef");
  set_mtime(file, 1'700'000'000);
  EXPECT_EQ(read_attachment_bytes(handles, first, 1, 3).message(), "文件内容已变化，请移除后重新添加");

  fs::remove(file);
  // With nothing at the path the file cannot be opened, which gives a different message from a
  // file that was opened but no longer matches.
  EXPECT_EQ(read_attachment_bytes(handles, first, 0, 1).message(), "文件不可读取，请重新添加");
  tree.write("doc.txt", "abcdef");
  set_mtime(file, 1'700'000'000);
  // The new file has the registered path, bytes and modification time, but a handle does not pass
  // to a successor.
  EXPECT_EQ(read_attachment_bytes(handles, second, 0, 6).message(), "文件内容已变化，请移除后重新添加");

  ASSERT_TRUE(release_attachment(handles, first));
  EXPECT_EQ(read_attachment_bytes(handles, first, 0, 1).message(), "文件已移除，请重新添加");
  // Registering again records the identity of the file as it is now, so its reads work although
  // the older handle stays refused.
  auto again = (*register_attachment_paths(handles, {uri(file)}))[0].handle;
  EXPECT_EQ(text(*read_attachment_bytes(handles, again, 0, 6)), "abcdef");
  // Releasing an unknown handle succeeds, so a repeated release does no harm.
  EXPECT_TRUE(release_attachment(handles, "no-such-handle"));
}

// `mv other file; touch -r file other` keeps size and modification time: still another file.
TEST(AttachmentHandles, ASwappedFileWithTheSameSizeAndTimeIsRefused) {
  TempTree tree;
  auto file = tree.write("doc.txt", "chosen");
  // Both contents are six bytes long, so the size cannot tell the files apart.
  auto other = tree.write("other.txt", "secret");
  set_mtime(file, 1'700'000'000, 5);
  set_mtime(other, 1'700'000'000, 5);
  AttachmentHandles handles;
  auto handle = (*register_attachment_paths(handles, {uri(file)}))[0].handle;
  // rename puts the other file's inode under the registered path.
  ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
  struct stat info {};
  // Confirms that size and modification time really still match; otherwise the refusal below could
  // pass for the wrong reason.
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  ASSERT_EQ(info.st_size, 6);
  ASSERT_EQ(info.st_mtim.tv_sec, 1'700'000'000);
  ASSERT_EQ(info.st_mtim.tv_nsec, 5);
  EXPECT_EQ(read_attachment_bytes(handles, handle, 0, 6).message(), "文件内容已变化，请移除后重新添加");
}

TEST(AttachmentHandles, APoisonedTableAnswersBusyAndReleaseStillReplies) {
  TempTree tree;
  auto file = tree.write("a.txt", "a");
  AttachmentHandles handles;
  auto handle = (*register_attachment_paths(handles, {uri(file)}))[0].handle;
  handles.table().poison();
  // An unusable table fails the whole call with one message instead of giving a record per input.
  EXPECT_EQ(register_attachment_paths(handles, {uri(file)}).message(), "文件读取繁忙，请重试");
  EXPECT_EQ(read_attachment_bytes(handles, handle, 0, 1).message(), "文件读取繁忙，请重试");
  EXPECT_TRUE(release_attachment(handles, handle));
}

using shell::testing::DispatchTest;

// Runs the same operations as commands, where a path must have been dropped before it can be
// registered. The allowances carry over from step to step, so the order of the calls matters.
TEST_F(DispatchTest, AttachmentHandleCommands) {
  TempTree tree;
  auto file = tree.write("note.txt", "0123456789");

  auto empty = call("dropped_files", {{"paths", platform::Json::array()}});
  ASSERT_EQ(empty.kind, "json");
  EXPECT_EQ(empty.value, platform::Json::array());

  // Only what the desktop dropped is registered, each drop once: a page cannot name other files.
  auto secret = tree.write("secret.txt", "private");
  // The file exists and is readable, yet the answer is the text used for a missing file, so it
  // does not reveal that the file is there.
  auto invented = call("dropped_files", {{"paths", {secret}}});
  ASSERT_EQ(invented.kind, "json") << invented.error;
  EXPECT_EQ(invented.value[0]["handle"], "");
  EXPECT_EQ(invented.value[0]["name"], "secret.txt");
  EXPECT_EQ(invented.value[0]["error"], "文件已移动或无法读取，请重新添加");
  app->drop_files("main", {file, tree.root().string()});
  auto dropped = call("dropped_files", {{"paths", {file, tree.root().string()}}});
  ASSERT_EQ(dropped.kind, "json") << dropped.error;
  // The first registration used up the allowance, so the same path is refused although the file is
  // unchanged.
  auto again = call("dropped_files", {{"paths", {file}}});
  EXPECT_EQ(again.value[0]["error"], "文件已移动或无法读取，请重新添加");
  ASSERT_EQ(dropped.value.size(), 2u);
  auto record = dropped.value[0];
  EXPECT_EQ(record["name"], "note.txt");
  EXPECT_EQ(record["size"], 10);
  EXPECT_TRUE(record["error"].is_null());
  EXPECT_EQ(dropped.value[1]["handle"], "");
  // The folder was dropped and therefore allowed; it fails the later check of what kind of file it
  // is.
  EXPECT_EQ(dropped.value[1]["error"], "暂不支持发送文件夹，请先压缩为文件");
  auto handle = record["handle"].get<std::string>();

  auto bytes = call("read_attachment_range", {{"handle", handle}, {"start", 2}, {"end", 5}});
  ASSERT_EQ(bytes.kind, "bytes") << bytes.error;
  // Bytes 2, 3 and 4 of "0123456789"; the end, 5, is left out.
  EXPECT_EQ(text(bytes.bytes), "234");
  auto bad = call("read_attachment_range", {{"handle", handle}, {"start", 0}, {"end", 11}});
  EXPECT_EQ(bad.error, "文件读取范围无效");

  auto released = call("release_attachment", {{"handle", handle}});
  EXPECT_EQ(released.kind, "json");
  EXPECT_TRUE(released.value.is_null());
  EXPECT_EQ(call("read_attachment_range", {{"handle", handle}, {"start", 0}, {"end", 1}}).error,
            "文件已移除，请重新添加");
  EXPECT_TRUE(call("release_attachment", {{"handle", handle}}).value.is_null());

  // A drop's allowances end at the next drop and at every new document.
  auto other = tree.write("other.txt", "o");
  app->drop_files("main", {file});
  app->drop_files("main", {other});
  // The second drop replaced the first, whose path was never claimed.
  EXPECT_EQ(call("dropped_files", {{"paths", {file}}}).value[0]["error"], "文件已移动或无法读取，请重新添加");
  // A new load drops the allowance for the other file, which is still unclaimed here.
  app->start_load("main");
  EXPECT_EQ(call("dropped_files", {{"paths", {other}}}).value[0]["error"], "文件已移动或无法读取，请重新添加");
  app->drop_files("main", {other});
  EXPECT_TRUE(call("dropped_files", {{"paths", {other}}}).value[0]["error"].is_null());
  // A drop under /proc is refused like any file there.
  app->drop_files("main", {"/proc/self/environ"});
  // The message differs from that of a path without an allowance: the drop was accepted and the
  // refusal comes from opening the file.
  EXPECT_EQ(call("dropped_files", {{"paths", {"/proc/self/environ"}}}).value[0]["error"], "文件不可读取，请重新添加");
}

}  // namespace
}  // namespace quorvin::files
