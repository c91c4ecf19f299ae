/*
 * Accepts an address only when its host is the local machine. Both entry points rely on the
 * web-link validator, so the later string cuts work on normalised text; the update-origin check
 * reuses the service check and then narrows it to a bare https origin.
 */
#include "shell/test_hooks.hpp"

#include "files/web_links.hpp"

namespace quorvin::shell {
namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 in the dotted form the normaliser leaves.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  // Digits alone do not suffice: 127.0.0.1.example.com has already failed at its first letter, and
  // 127.1 fails here with one dot.
  return dots == 3;
}

}  // namespace

std::optional<std::string> loopback_service_url(std::string_view text) {
  auto checked = files::validate_web_url(text);
  if (!checked) return std::nullopt;
  const std::string& url = *checked;
  auto start = url.find("://");
  if (start == std::string::npos) return std::nullopt;
  start += 3;
  auto end = url.find_first_of("/?#", start);
  std::string_view authority = std::string_view(url).substr(start, end - start);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // Cut at the bracket, since an IPv6 address has colons of its own: [::1]:8080 gives [::1].
    // Without a closing bracket npos + 1 is 0, and the empty host is refused.
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (!is_loopback_host(host)) return std::nullopt;
  return url;
}

std::optional<std::string> loopback_update_origin(std::string_view text) {
  if (!text.starts_with("https://")) return std::nullopt;
  auto url = loopback_service_url(text);
  if (!url) return std::nullopt;
  std::string origin = *url;
  // The validated form of a bare origin ends in a slash; once that is dropped, any delimiter left
  // means a path, query or fragment.
  if (origin.ends_with('/')) origin.pop_back();
  if (origin.find_first_of("/?#", std::string_view("https://").size()) != std::string::npos) return std::nullopt;
  return origin;
}

}  // namespace quorvin::shell
