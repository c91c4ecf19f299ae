// Which navigations a window's webview may make.

#include <algorithm>
#include <cctype>

#include "platform/gtk/gtk_app.hpp"

namespace quorvin::platform::gtk {
namespace {

// Decides whether a webview may go to a URL: it must belong to the app's own origin or to that of
// the configured development server, and the window's optional filter can then still refuse it.
// The origin checks work on the URL text, with schemes and hosts of the app origin compared in
// lower case.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

int effective_port(const UrlParts& parts) {
  if (parts.port) return *parts.port;
  if (parts.scheme == "http" || parts.scheme == "ws") return 80;
  if (parts.scheme == "https" || parts.scheme == "wss") return 443;
  return -1;
}

}  // namespace

bool is_app_origin_url(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || lower(url.substr(0, scheme_end)) != app_scheme) return false;
  auto rest = url.substr(scheme_end + 3);
  // The whole authority must be the host: no port, no user part.
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  return lower(authority) == app_host;
}

bool same_origin(std::string_view url, std::string_view origin_url) {
  auto a = parse_url(url);
  auto b = parse_url(origin_url);
  if (!a || !b) return false;
  if (url.substr(0, url.find_first_of("/?#", url.find("://") + 3)).find('@') != std::string_view::npos) return false;
  return a->scheme == b->scheme && a->host == b->host && effective_port(*a) == effective_port(*b);
}

bool GtkWebWindow::allows_navigation(const std::string& url) const {
  const auto& dev_url = m_app.settings().dev_url;
  bool origin_ok = is_app_origin_url(url) || (dev_url && !dev_url->empty() && same_origin(url, *dev_url));
  bool allowed = origin_ok;
  if (allowed && m_builder.navigation_filter) {
    try {
      // The filter can only narrow the origin check, since it is not asked about a URL already
      // refused. If it throws, the navigation is refused.
      allowed = m_builder.navigation_filter(url);
    } catch (...) {
      allowed = false;
    }
  }
  if (!allowed && m_refused_observer) m_refused_observer(url);
  return allowed;
}

}  // namespace quorvin::platform::gtk
