// The download benchmark, native half (never installed): 1 GiB through the download commands on
// the headless platform (205 chunks of 5 MiB, the last shorter), its finish, 4 MiB ranged reads,
// BLAKE3 throughput and save_downloaded_file of the 1 GiB file, with the growth of peak resident
// memory. The data directory is the argument (the disk that dd measures). Prints one line per
// figure; run with `node bench/download.mjs` after the dev build.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "context/permissions.hpp"
#include "files/attachment_cache.hpp"
#include "files/attachment_handles.hpp"
#include "files/file_digest.hpp"
#include "platform/headless/headless.hpp"
#include "shell/dispatcher.hpp"

namespace quorvin::bench {
namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::Json;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t file_size = 1024 * MiB;
// 1024 MiB divided by 5 MiB leaves 4 MiB over, so there are 204 full chunks and a last one of 4
// MiB.
constexpr std::uint64_t chunk = 5 * MiB;

[[noreturn]] void fail(const std::string& what) {
  std::printf("bench failed: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Peak resident memory so far, in KiB (VmHWM).
long peak_kib() {
  // The kernel writes the line as the label, blanks, a number and a unit. Cutting the six label
  // characters is enough, since stol skips leading blanks and stops at the unit. Without such a
  // line the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Gives the error text of a reply, or an empty string when the header does not mark it as an
// error, so callers can test and report in one step.
std::string reply_error(const platform::HttpResponse& response) {
  if (response.headers.get("x-quorvin-reply").value_or("") != "error") return "";
  return std::string(response.body.begin(), response.body.end());
}

}  // namespace
}  // namespace quorvin::bench

int main(int argc, char** argv) {
  using namespace quorvin;
  using namespace quorvin::bench;
  if (argc != 2) fail("usage: quorvin_download_bench <data directory>");
  const fs::path data = argv[1];
  // The directory is created and XDG_DATA_HOME set to it before the platform is built, so that
  // code following this variable puts its files on the disk being measured.
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);

  platform::AppBuilder builder;
  builder.invoke_handler(
      [](platform::CommandInvocation invocation) { return shell::dispatch_command(std::move(invocation)); });
  platform::AppSettings settings;
  settings.gate = std::make_shared<context::PermissionAuthority>();
  auto app = std::make_shared<platform::headless::HeadlessApp>(std::move(builder), std::move(settings),
                                                              platform::headless::Options{});
  app->manage(std::make_shared<files::AttachmentHandles>());
  platform::WindowBuilder main_window;
  main_window.config.label = "main";
  if (!app->window_build(std::move(main_window))) fail("building window main");
  auto window = app->window("main");

  // One 5 MiB chunk of varied bytes, sent 205 times (a page holds one chunk at a time too).
  Bytes piece(chunk);
  // Multiplying and shifting spreads the index over the byte, so neighbours differ: index 0 gives
  // 0 and index 1 gives 187.
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  // Taken after the piece has been filled, so its 5 MiB already count as resident and do not show
  // up as growth.
  const long peak_before = peak_kib();

  auto begun = window->invoke("begin_download_file", Json{{"userId", "bench"},
                                                          {"fileId", "big"},
                                                          {"filename", "big.bin"},
                                                          {"size", file_size}});
  if (auto error = reply_error(begun); !error.empty()) fail("begin: " + error);
  // The reply body is a JSON string, so it is parsed to drop the quotes. The token then names this
  // download in the header of each write and in the finish.
  auto token = Json::parse(begun.body.begin(), begun.body.end()).get<std::string>();
  int chunks = 0;
  auto start = Clock::now();
  for (std::uint64_t at = 0; at < file_size; at += chunk, ++chunks) {
    // At the last offset, 1020 MiB, this is 4 MiB; the writes then add up to exactly the size
    // announced at the beginning.
    auto size = std::min(chunk, file_size - at);
    platform::HttpHeaders headers;
    headers.set("x-quorvin-download", token);
    // Every write gets its own copy of the piece, because the call takes over the body. Making
    // that copy is part of the write time.
    auto wrote = window->invoke_raw("write_download_file", Bytes(piece.begin(), piece.begin() + std::ptrdiff_t(size)),
                                    std::move(headers));
    if (auto error = reply_error(wrote); !error.empty()) fail("write: " + error);
  }
  const double write_s = seconds_since(start);
  start = Clock::now();
  auto finished = window->invoke("finish_download_file", Json{{"token", token}});
  if (auto error = reply_error(finished); !error.empty()) fail("finish: " + error);
  const double finish_s = seconds_since(start);
  // The 1024 is the file size in MiB, so 2 s print as 512 MiB/s. It is a literal here and has to
  // change together with file_size.
  std::printf("native write: %d chunks, %.2f s, %.0f MiB/s\n", chunks, write_s, 1024 / write_s);
  std::printf("native finish: %.0f ms\n", finish_s * 1000);
  std::printf("native write + finish: %.2f s, %.0f MiB/s\n", write_s + finish_s, 1024 / (write_s + finish_s));

  // Ranged reads back, 4 MiB each, over the first 256 MiB.
  start = Clock::now();
  // Makes 64 reads. The end offset is exclusive, as the length check below requires, and
  // expectedSize is that of the whole file, not of the range.
  for (std::uint64_t at = 0; at < 256 * MiB; at += 4 * MiB) {
    auto read = window->invoke("read_downloaded_file", Json{{"userId", "bench"},
                                                             {"fileId", "big"},
                                                             {"start", at},
                                                             {"end", at + 4 * MiB},
                                                             {"expectedSize", file_size}});
    if (auto error = reply_error(read); !error.empty()) fail("read: " + error);
    if (read.body.size() != 4 * MiB) fail("read: short range");
  }
  std::printf("native ranged reads (4 MiB): %.0f MiB/s\n", 256 / seconds_since(start));

  // BLAKE3 over the cached file's bytes, as the save reads them.
  files::FileDigest digest;
  start = Clock::now();
  for (std::uint64_t at = 0; at < file_size; at += chunk)
    digest.update(std::span<const std::uint8_t>(piece.data(), std::min(chunk, file_size - at)));
  const double hash_s = seconds_since(start);
  // Counts in units of 1,000,000 bytes, unlike the MiB figures around it: 0.5 s for the file
  // prints 2147 MB/s.
  std::printf("BLAKE3: %.0f MB/s\n", file_size / 1e6 / hash_s);

  const auto place = data / "saved" / "big.bin";
  fs::create_directories(place.parent_path());
  // Queued before the save is invoked, since the headless platform has no user to answer the
  // dialog. The path is captured by value, so the closure does not depend on the local variable.
  app->queue_save_dialog([place](const std::string&) -> Result<platform::SaveDialogAnswer> {
    platform::SaveDialogAnswer answer;
    answer.path = place;
    return answer;
  });
  start = Clock::now();
  auto saved = window->invoke("save_downloaded_file", Json{{"userId", "bench"},
                                                           {"fileId", "big"},
                                                           {"expectedSize", file_size},
                                                           {"expectedDigest", digest.text()}});
  if (auto error = reply_error(saved); !error.empty()) fail("save: " + error);
  // A reply that is no error can still carry another value than true, so the body is checked as
  // well.
  if (std::string(saved.body.begin(), saved.body.end()) != "true") fail("save: the digest did not match");
  std::printf("native save_downloaded_file (1 GiB): %.2f s\n", seconds_since(start));
  // The peak can only rise, so this one figure covers all the steps since the baseline and does
  // not tell which of them caused it.
  std::printf("native peak resident growth: %.1f MiB\n", (peak_kib() - peak_before) / 1024.0);
  std::fflush(stdout);
  return 0;
}
