// Byte replies in shared memory: a sealed memfd sent to the page's web-process extension
// (web_extension/shared_bytes_extension.cpp), which the bridge takes as an ArrayBuffer. A
// custom-scheme response body reaches the page 8 KiB per message, far slower for large replies.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "platform/extension_dir.hpp"
#include "platform/gtk/gtk_app.hpp"

namespace quorvin::platform::gtk {
namespace {

std::atomic<std::uint64_t> next_id{1};

// A sealed file holding `bytes`; -1 when it cannot be made.
int sealed_file(const Bytes& bytes) {
  int fd = memfd_create("quorvin-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto written = write(fd, bytes.data() + at, bytes.size() - at);
    if (written <= 0) {
      close(fd);
      return -1;
    }
    at += std::size_t(written);
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<std::filesystem::path> shared_bytes_extension_dir() {
  static constexpr const char* module = "libquorvin_shared_bytes.so";
  std::vector<std::filesystem::path> candidates{installed_extension_dir()};
#ifdef QUORVIN_WEB_EXTENSION_DIR
  candidates.emplace_back(QUORVIN_WEB_EXTENSION_DIR);  // test-hook builds run from the build tree
#endif
  for (const auto& dir : candidates) {
    std::error_code error;
    if (dir.empty() || !std::filesystem::exists(dir / module, error)) continue;
    // Without the extension byte replies travel in the response body.
    if (auto refusal = extension_dir_refusal(dir, module)) {
      eprint(*refusal);
      return std::nullopt;
    }
    return dir;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> send_shared_bytes(WebKitWebView* webview, const Bytes& bytes) {
  if (!webview || bytes.empty()) return std::nullopt;
  int fd = sealed_file(bytes);
  if (fd < 0) return std::nullopt;
  auto fds = ObjectRef<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&fd, 1));  // takes the fd
  auto id = next_id.fetch_add(1);
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list("quorvin-bytes", g_variant_new("(t)", guint64(id)), fds.get());
  // Sent on the page's connection ahead of the reply that names it.
  webkit_web_view_send_message_to_page(webview, message, nullptr, nullptr, nullptr);
  return id;
}

}  // namespace quorvin::platform::gtk
