// Downloads at their edges: a chunk write that fails part-way (the file-size limit reached)
// leaves the cached file as it was counted, the page's retry lands at the same offset and the
// finish checks the real size; save dialogs left open never take the asynchronous workers.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "files/testing/download_fixture.hpp"
#include "files/file_digest.hpp"

namespace quorvin::shell::testing {
namespace {

std::string digest_of(std::span<const std::uint8_t> bytes) {
  files::FileDigest digest;
  digest.update(bytes);
  return digest.text();
}

std::string digest_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return digest_of(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Lowers the process's file-size limit for its lifetime; a write past it fails with EFBIG
// instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    m_old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit lowered = m_old;
    lowered.rlim_cur = bytes;
    m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::signal(SIGXFSZ, m_old_handler);
  }
  bool set() const { return m_set; }

 private:
  rlimit m_old{};
  sighandler_t m_old_handler = SIG_DFL;
  bool m_set = false;
};

TEST_F(DownloadCommands, AChunkThatFailsPartWayIsRetriedInPlace) {
  const auto size = 12 * MiB + 3;
  Bytes whole(size);
  for (std::uint64_t i = 0; i < size; ++i) whole[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  auto chunk = [&](std::uint64_t index) {
    auto start = index * 5 * MiB;
    auto end = std::min<std::uint64_t>(start + 5 * MiB, size);
    return Bytes(whole.begin() + std::ptrdiff_t(start), whole.begin() + std::ptrdiff_t(end));
  };
  auto token = begun("file:partial", "partial.bin", size);
  ASSERT_EQ(write(token, chunk(0)).kind, "json");
  {
    // The second chunk gets 2.5 MiB onto the disk, then the limit stops it.
    FileSizeLimit limit(7 * MiB + MiB / 2);
    ASSERT_TRUE(limit.set());
    expect_error(write(token, chunk(1)), "文件写入失败，请检查磁盘空间");
    expect_error(write(token, chunk(1)), "文件写入失败，请检查磁盘空间");
  }
  auto temps = temporaries(root / "user_1" / "file_partial");
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(fs::file_size(temps[0]), 5 * MiB) << "the part written of a failed chunk is cut off";
  ASSERT_EQ(write(token, chunk(1)).kind, "json");
  ASSERT_EQ(write(token, chunk(2)).kind, "json");
  ASSERT_EQ(finish(token).kind, "json");

  auto cached = root / "user_1" / "file_partial" / "content" / "partial.bin";
  EXPECT_EQ(fs::file_size(cached), size);
  EXPECT_EQ(digest_of_file(cached), digest_of(whole));
}

// The count alone is not trusted: a file that grew behind the download's back is refused.
TEST_F(DownloadCommands, AFinishRefusesAFileWhoseSizeIsNotTheAnnouncedOne) {
  auto token = begun("file:grown", "grown.bin", 10);
  ASSERT_EQ(write(token, bytes_of(10, 1)).kind, "json");
  auto temps = temporaries(root / "user_1" / "file_grown");
  ASSERT_EQ(temps.size(), 1u);
  std::ofstream(temps[0], std::ios::binary | std::ios::app) << "extra";
  expect_error(finish(token), "下载文件大小异常");
  EXPECT_FALSE(fs::exists(root / "user_1" / "file_grown" / "content" / "grown.bin"));
}

// More save dialogs open at once than there are asynchronous workers: each waits on a blocking
// job, so an asynchronous command still answers meanwhile.
TEST_F(DownloadCommands, OpenSaveDialogsLeaveTheAsynchronousWorkersFree) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int waiting = 0;
  const int dialogs = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 2;
  std::vector<std::optional<Result<std::optional<std::string>>>> answers(static_cast<std::size_t>(dialogs));
  for (int i = 0; i < dialogs; ++i) {
    app->queue_save_dialog([&](const std::string&) -> Result<platform::SaveDialogAnswer> {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      platform::SaveDialogAnswer cancelled;
      cancelled.cancelled = true;
      return cancelled;
    });
  }
  for (int i = 0; i < dialogs; ++i) {
    files::begin_download_file(*app, "main", "user:1", "file:open" + std::to_string(i), "a.bin", 10, true,
                               platform::Completion<std::optional<std::string>>(
                                   [&, i](Result<std::optional<std::string>> answer) {
                                     std::lock_guard lock(mutex);
                                     answers[static_cast<std::size_t>(i)].emplace(std::move(answer));
                                     changed.notify_all();
                                   }));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == dialogs; }));
  }
  auto token = begin("file:other", "b.bin", 10);
  EXPECT_EQ(token.kind, "json") << token.error;
  EXPECT_TRUE(token.value.is_string());
  {
    std::unique_lock lock(mutex);
    released = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::all_of(answers.begin(), answers.end(), [](const auto& answer) { return answer.has_value(); });
    }));
  }
  for (const auto& answer : answers) {
    ASSERT_TRUE(*answer);
    EXPECT_FALSE(**answer) << "a cancelled dialog answers null";
  }
}

}  // namespace
}  // namespace quorvin::shell::testing
