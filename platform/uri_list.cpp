#include "platform/uri_list.hpp"

#include "platform/http.hpp"

namespace quorvin::platform {

std::vector<std::string> uri_list_entries(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A lone CR ends a line too: no entry may carry one into a path.
    while (!line.empty()) {
      auto cr = line.find('\r');
      auto part = line.substr(0, cr);
      line = cr == std::string_view::npos ? std::string_view() : line.substr(cr + 1);
      if (!part.empty() && part.front() != '#') entries.emplace_back(part);
    }
  }
  return entries;
}

std::optional<std::string> file_uri_local_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::nullopt;
  auto rest = uri.substr(scheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = rest.substr(0, slash);
  // Files on another machine have no local path here.
  if (!host.empty() && host != "localhost") return std::nullopt;
  auto path = rest.substr(slash);
  if (auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
  auto decoded = percent_decode(path);
  // A NUL byte can name no file.
  if (!decoded || decoded->empty() || decoded->front() != '/' || decoded->find('\0') != std::string::npos)
    return std::nullopt;
  return decoded;
}

}  // namespace quorvin::platform
