// The child of the crash test: repeats one cache operation through the page transport until it
// is killed. It prints "ready <data folder> <attachments root> <saved copy>" once the first round
// is done; the data folder is its own fresh temporary directory, which the test removes.
// Contents alternate between two patterns of different sizes, so that a partial file shows.
// With "before-rename" or "after-rename" it stops itself (SIGSTOP) at the first rename of a
// round's content into place after "ready", so that the test can kill it right there.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "files/cached_files.hpp"
#include "files/testing/download_fixture.hpp"
#include "files/file_digest.hpp"

namespace {

// Where to stop: 0 nowhere, 1 before the content's rename, 2 after it. Armed once "ready" is out.
int stop_at = 0;
bool armed = false;

}  // namespace

// Linked with --wrap=rename: every rename of the program's own code comes here first.
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
  bool stop = armed && stop_at != 0 && std::filesystem::path(to).filename() == "f.bin";
  if (stop) armed = false;
  if (stop && stop_at == 1) ::raise(SIGSTOP);
  int result = __real_rename(from, to);
  if (stop && stop_at == 2) ::raise(SIGSTOP);
  return result;
}

namespace quorvin::shell::testing {
namespace {

constexpr std::uint64_t sizes[2] = {12 * MiB + 5, 7 * MiB + 3};

class CrashChild : public DownloadCommands {
 public:
  void TestBody() override {}

  static Bytes content(int round) { return Bytes(sizes[round % 2], static_cast<std::uint8_t>('a' + round % 2)); }

  std::string download(const std::string& file, int round, bool complete) {
    auto bytes = content(round);
    auto token = begun(file, "f.bin", bytes.size());
    for (std::uint64_t at = 0; at < bytes.size(); at += 5 * MiB) {
      auto end = std::min<std::uint64_t>(at + 5 * MiB, bytes.size());
      auto wrote = write(token, Bytes(bytes.begin() + at, bytes.begin() + end));
      if (wrote.kind == "error") return wrote.error;
    }
    if (!complete) return abort(token).error;
    return finish(token).error;
  }
  std::string store(const std::string& file, int round) {
    platform::HttpHeaders headers;
    headers.set("x-quorvin-user", "user:1");
    headers.set("x-quorvin-file", file);
    headers.set("x-quorvin-filename", "f.bin");
    return call_raw("store_downloaded_file", content(round), std::move(headers)).error;
  }
  std::string save(const std::string& file, int round, const fs::path& place) {
    auto bytes = content(round);
    files::FileDigest digest;
    digest.update(bytes);
    app->queue_save_dialog([place](const std::string&) -> Result<platform::SaveDialogAnswer> {
      platform::SaveDialogAnswer answer;
      answer.path = place;
      return answer;
    });
    auto reply = call("save_downloaded_file", Json{{"userId", "user:1"},
                                                   {"fileId", file},
                                                   {"expectedSize", bytes.size()},
                                                   {"expectedDigest", digest.text()}});
    return reply.kind == "error" ? reply.error : (reply.value == true ? "" : reply.value.dump());
  }

  int run(const std::string& mode) {
    SetUp();
    const auto place = data.path() / "saved" / "f.bin";
    fs::create_directories(place.parent_path());
    // The first round leaves a complete entry (and saved copy) that a kill must not spoil.
    std::string failed;
    if (mode == "write" || mode == "finish") failed = download("f", 0, true);
    if (mode == "store") failed = store("f", 0);
    if (mode == "save") {
      failed = store("a", 0) + store("b", 1);
      if (failed.empty()) failed = save("a", 0, place);
    }
    if (!failed.empty()) {
      std::cerr << "first round failed: " << failed << "\n";
      return 1;
    }
    std::cout << "ready " << data.path().string() << " " << root.string() << " " << place.string() << std::endl;
    armed = true;
    for (int round = 1;; ++round) {
      if (mode == "write") failed = download("f", round, false);
      if (mode == "finish") failed = download("f", round, true);
      if (mode == "store") failed = store("f", round);
      if (mode == "save") failed = save(round % 2 ? "b" : "a", round, place);
      if (!failed.empty()) {
        std::cerr << "round " << round << " failed: " << failed << "\n";
        return 1;
      }
    }
  }
};

}  // namespace
}  // namespace quorvin::shell::testing

int main(int argc, char** argv) {
  if (argc == 3) stop_at = std::strcmp(argv[2], "before-rename") == 0 ? 1 : std::strcmp(argv[2], "after-rename") == 0 ? 2 : -1;
  if ((argc != 2 && argc != 3) || stop_at < 0) {
    std::cerr << "usage: files_crash_child write|finish|store|save [before-rename|after-rename]\n";
    return 2;
  }
  quorvin::shell::testing::CrashChild child;
  return child.run(argv[1]);
}
