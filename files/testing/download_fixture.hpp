/*
 * Gives download and cache tests a running dispatcher whose application data lies in a temporary
 * directory, plus short calls for the download commands. A download runs begin, then write for
 * each chunk, then finish or abort. The token answered by begin ties these calls together: it
 * travels in a header with chunks and marks, and in the JSON payload for finish and abort.
 */
#pragma once
// Test fixture: the program's download and cache commands through the page transport and the
// dispatcher, against an application-data directory of the test's own.

#include <stdlib.h>

#include "files/attachment_cache.hpp"
#include "files/downloads.hpp"
#include "platform/testing/files.hpp"
#include "shell/command_list.hpp"
#include "tests/support/dispatch_fixture.hpp"

namespace quorvin::shell::testing {

namespace fs = std::filesystem;
using quorvin::testing::read_text;
using quorvin::testing::TempDir;
using quorvin::testing::write_text;

inline constexpr std::uint64_t MiB = 1024 * 1024;

class DownloadCommands : public DispatchTest {
 protected:
  // The variable must be set before DispatchTest::SetUp, so that what starts there already sees
  // the test's own directory. The attachments root needs `app`, so it comes last.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    DispatchTest::SetUp();
    root = *files::attachments_root(*app);
  }
  void TearDown() override {
    // Downloads are process-wide: none may outlive its test.
    auto registry = files::download_registry().lock();
    if (registry) (***registry).clear();
    DispatchTest::TearDown();
  }

  // The "saveAs" key is left out of the payload entirely when `save_as` is null.
  PageReply begin(const std::string& file, const std::string& name, std::uint64_t size, Json save_as = nullptr,
                  const std::string& user = "user:1") {
    Json payload{{"userId", user}, {"fileId", file}, {"filename", name}, {"size", size}};
    if (!save_as.is_null()) payload["saveAs"] = save_as;
    return call("begin_download_file", payload);
  }
  // A failed begin is recorded as a test failure and yields an empty token, so the test goes on.
  std::string begun(const std::string& file, const std::string& name, std::uint64_t size) {
    auto reply = begin(file, name, size);
    EXPECT_EQ(reply.kind, "json") << reply.error;
    return reply.value.is_string() ? reply.value.get<std::string>() : "";
  }
  PageReply write(const std::string& token, Bytes chunk) {
    platform::HttpHeaders headers;
    headers.set("X-Quorvin-Download", token);
    return call_raw("write_download_file", std::move(chunk), std::move(headers));
  }
  /// The page's mark of a download paused by the user (or going on).
  PageReply mark(const std::string& token, Json body) {
    platform::HttpHeaders headers;
    headers.set("X-Quorvin-Download", token);
    return decode(window()->invoke("write_download_file", body, std::move(headers)));
  }
  PageReply finish(const std::string& token) { return call("finish_download_file", Json{{"token", token}}); }
  PageReply abort(const std::string& token) { return call("abort_download_file", Json{{"token", token}}); }

  // Since 31 is odd, the pattern repeats only after 256 bytes; seed 1 gives 1, 32, 63.
  static Bytes bytes_of(std::uint64_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
    return bytes;
  }
  std::vector<fs::path> temporaries(const fs::path& dir) const {
    std::vector<fs::path> found;
    // A missing content directory counts as having no temporaries.
    if (!fs::exists(dir / "content")) return found;
    for (const auto& entry : fs::directory_iterator(dir / "content"))
      if (entry.path().filename().string().rfind(".tmp", 0) == 0) found.push_back(entry.path());
    return found;
  }

  TempDir data;
  fs::path root;
};

inline void expect_error(const PageReply& reply, const std::string& text) {
  EXPECT_EQ(reply.kind, "error");
  EXPECT_EQ(reply.error, text);
}

}  // namespace quorvin::shell::testing
