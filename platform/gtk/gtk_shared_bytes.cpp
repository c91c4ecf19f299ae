// Byte replies in shared memory: a sealed memfd sent to the page's web-process extension
// (web_extension/bridge_extension.cpp), which the bridge takes as an ArrayBuffer. A
// custom-scheme response body reaches the page 8 KiB per message, far slower for large replies.

#include <gio/gunixfdlist.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "platform/extension_dir.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/web_extension/sealed_file.hpp"

namespace quorvin::platform::gtk {
namespace {

std::atomic<std::uint64_t> next_id{1};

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
  int fd = sealed::make_file(bytes.data(), bytes.size());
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
