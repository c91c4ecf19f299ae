/*
 * Decides whether a page may capture media: only audio alone, only in the window labelled "main",
 * and only for the app's own page or the configured development page. The page is recognised by
 * its URL, compared without regard to case.
 */
#include "platform/media_permission.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/http.hpp"

namespace quorvin::platform {
namespace {

// The unsigned char parameter matters, since tolower is undefined for negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// The authority of `url` (between "://" and the path), or nullopt without one.
std::optional<std::string_view> authority(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  auto rest = url.substr(scheme_end + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// Makes an omitted port equal to the default one, so http with port 80 matches http without a
// port.
int effective_port(const UrlParts& parts) {
  if (parts.port) return *parts.port;
  if (parts.scheme == "http") return 80;
  if (parts.scheme == "https") return 443;
  return -1;
}

// Compares the whole authority, so an added port or user name does not match.
bool is_app_page(std::string_view url) {
  auto scheme_end = url.find("://");
  auto host = authority(url);
  return host && lower(url.substr(0, scheme_end)) == app_scheme && lower(*host) == app_host;
}

bool is_dev_page(std::string_view url, std::string_view dev_url) {
  // Without a development URL no page qualifies.
  if (dev_url.empty()) return false;
  auto host = authority(url);
  if (!host || host->find('@') != std::string_view::npos) return false;
  auto a = parse_url(url);
  auto b = parse_url(dev_url);
  return a && b && lower(a->scheme) == lower(b->scheme) && lower(a->host) == lower(b->host) &&
         effective_port(*a) == effective_port(*b);
}

}  // namespace

bool allow_user_media(const UserMediaRequest& request, std::string_view dev_url) {
  if (!request.audio || request.video || request.display) return false;
  if (request.window_label != "main") return false;
  return is_app_page(request.page_url) || is_dev_page(request.page_url, dev_url);
}

}  // namespace quorvin::platform
