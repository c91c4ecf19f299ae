/*
 * Implements the header list, the URL splitter and the percent decoder behind the request and
 * response values. Header lookups, replacements and removals share one comparison that ignores
 * case, while the stored spelling is kept. The two parsers return nullopt on input they reject
 * rather than a partial result.
 */
#include "platform/http.hpp"

#include <algorithm>
#include <cctype>

namespace quorvin::platform {

bool header_name_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: std::tolower is undefined for a negative char.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  // With several headers of one name, the one added first is returned.
  for (const auto& [key, value] : m_entries)
    if (header_name_equal(key, name)) return value;
  return std::nullopt;
}

void HttpHeaders::set(std::string name, std::string value) {
  // Must come before the name is moved into the new entry, which goes to the end of the list.
  remove(name);
  m_entries.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::add(std::string name, std::string value) {
  m_entries.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(m_entries, [&](const auto& entry) { return header_name_equal(entry.first, name); });
}

std::optional<UrlParts> parse_url(std::string_view url) {
  UrlParts parts;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  parts.scheme = std::string(url.substr(0, scheme_end));
  for (auto& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto rest = url.substr(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  auto colon = authority.rfind(':');
  // An authority with a bracket is left whole, as the colons inside an IPv6 literal do not start a
  // port.
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    auto port_text = authority.substr(colon + 1);
    // At most five digits, all decimal, so std::stoi can neither throw nor overflow.
    if (port_text.empty() || port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    parts.port = std::stoi(std::string(port_text));
    authority = authority.substr(0, colon);
  }
  parts.host = std::string(authority);
  for (auto& c : parts.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (authority_end == std::string_view::npos) {
    parts.path = "/";
    return parts;
  }
  auto tail = rest.substr(authority_end);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  auto query = tail.find('?');
  parts.path = std::string(tail.substr(0, query));
  if (parts.path.empty()) parts.path = "/";
  if (query != std::string_view::npos) parts.query = std::string(tail.substr(query + 1));
  return parts;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must still be in the text: %41 passes with i at 0 and size 3, while a text
    // ending in %4 is rejected.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For %2F the digits give 2 * 16 + 15 = 47, a slash. A plus sign is not turned into a space.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace quorvin::platform
