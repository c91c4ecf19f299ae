// The streamed download both artifacts share: one request through the update client, the body
// written to a temporary file piece by piece, never more than the manifest declares.

#include <chrono>
#include <vector>

#include "platform/sha256.hpp"
#include "updater/update_commands.hpp"

namespace quorvin::updater {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t read_buffer_size = 64 * 1024;
// Written data is handed to the disk in steps of this size, so the final flush is short.
constexpr std::uint64_t write_back_step = 8 * 1024 * 1024;

}  // namespace

Result<std::uint64_t> download_artifact(const UpdaterConfig& config, std::string_view url_text, platform::TempFile& file,
                                        std::uint64_t declared, platform::Channel& on_progress, platform::Sha256* hash) {
  auto client = build_update_client(config);
  if (!client) return client.error();
  auto url = check_update_url(url_text);
  if (!url) return url.error();
  // No limit on the whole transfer, which may be slow and long: the client bounds each wait.
  auto response = (*client)->get(url->text, platform::HttpRequestOptions{});
  if (!response) return response.error();
  if (int status = (*response)->status(); status >= 400 && status <= 599)
    return make_error(platform::http_status_error_text(status));

  auto clock = Clock::now();
  std::vector<std::uint8_t> buffer(read_buffer_size);
  std::uint64_t received = 0;
  std::uint64_t written_back = 0;
  while (true) {
    auto got = (*response)->read(buffer);
    if (!got) return got.error();
    if (*got == 0) break;
    received += *got;
    if (received > declared) return make_error("下载体积超过清单声明");
    std::span<const std::uint8_t> piece(buffer.data(), *got);
    if (hash) hash->update(piece);
    if (auto wrote = file.write_all(piece); !wrote) return wrote.error();
    if (received - written_back >= write_back_step) {
      file.start_write_back(written_back, received - written_back);
      written_back = received;
    }
    if (Clock::now() - clock >= config.progress_interval) {
      send_update_progress(on_progress, "downloading", received, declared);
      clock = Clock::now();
    }
  }
  return received;
}

}  // namespace quorvin::updater
