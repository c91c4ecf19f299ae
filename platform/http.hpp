#pragma once
// HTTP request and response values shared by the resource hook and the command transport.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin::platform {

using Bytes = std::vector<std::uint8_t>;

/// Header list with case-insensitive names; order of insertion is kept.
class HttpHeaders {
 public:
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  /// Replaces every header of that name with one value.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }

 private:
  std::vector<std::pair<std::string, std::string>> m_entries;
};

struct HttpRequest {
  std::string method = "GET";
  std::string uri;  // scheme "://" host path and query
  HttpHeaders headers;
  Bytes body;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  Bytes body;
};

bool header_name_equal(std::string_view a, std::string_view b);

/// Splits an absolute URL into scheme, host (with port when present), path and query.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<int> port;
  std::string path;
  std::string query;
};
std::optional<UrlParts> parse_url(std::string_view url);

/// Percent-decodes text; nullopt on a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace quorvin::platform
