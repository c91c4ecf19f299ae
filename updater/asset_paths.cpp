/*
 * Turns a request URI into path components below a bundle directory and picks a content type from
 * a file name. The stages share no state and are chained by the caller: url_path yields a path
 * that is still percent-encoded, percent_decode turns it into raw bytes, is_valid_utf8 can check
 * those bytes, and bundle_relative_path splits them. Dot segments are handled twice, resolved
 * before decoding and refused after it, because decoding can bring new ones to light. Input that
 * does not fit is answered with nullopt or false.
 */
#include "updater/asset_paths.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace quorvin::updater {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Changes ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// URL parsing takes an encoded dot for a dot, and lower lets "%2E" match as well.
bool is_single_dot(std::string_view segment) { return segment == "." || lower(segment) == "%2e"; }

bool is_double_dot(std::string_view segment) {
  auto text = lower(segment);
  return text == ".." || text == ".%2e" || text == "%2e." || text == "%2e%2e";
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The URL parser's path state: separators end segments, dot segments shorten the path.
std::string resolve_dot_segments(std::string_view path, bool special) {
  auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
  std::vector<std::string_view> segments;
  // The leading separator is skipped because the output loop writes a slash before each segment.
  std::size_t start = (!path.empty() && is_separator(path.front())) ? 1 : 0;
  while (true) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    auto segment = path.substr(start, end - start);
    bool last = end >= path.size();
    if (is_double_dot(segment)) {
      // At the root there is nothing to remove, so "/../x" becomes "/x".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." drops "b" and gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (auto segment : segments) {
    out.push_back('/');
    out.append(segment);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> url_path(std::string_view uri) {
  // URL parsing trims C0 controls and spaces at both ends and ignores tabs and line breaks.
  while (!uri.empty() && static_cast<unsigned char>(uri.front()) <= 0x20) uri.remove_prefix(1);
  while (!uri.empty() && static_cast<unsigned char>(uri.back()) <= 0x20) uri.remove_suffix(1);
  std::string input;
  for (char c : uri)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  if (input.empty() || !is_ascii_alpha(input.front())) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() && (is_ascii_alpha(input[colon]) || (input[colon] >= '0' && input[colon] <= '9') ||
                                  input[colon] == '+' || input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;
  const auto scheme = lower(std::string_view(input).substr(0, colon));
  const bool special = is_special_scheme(scheme);

  std::string_view rest = std::string_view(input).substr(colon + 1);
  // Captures rest by reference, so each call measures what is left at that moment; with no "?" or
  // "#", npos is cut down to the full size.
  auto path_end = [&rest] { return std::min(rest.find_first_of("?#"), rest.size()); };
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  bool has_authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
  if (special && scheme != "file") {
    // Special schemes take any number of slashes before the host, and need a host.
    std::size_t skip = 0;
    while (skip < rest.size() && is_slash(rest[skip])) ++skip;
    rest.remove_prefix(skip);
    has_authority = true;
  } else if (has_authority) {
    rest.remove_prefix(2);
  }

  if (has_authority) {
    std::size_t authority_end = 0;
    while (authority_end < rest.size() && !is_slash(rest[authority_end]) && rest[authority_end] != '?' &&
           rest[authority_end] != '#')
      ++authority_end;
    auto authority = rest.substr(0, authority_end);
    // The last "@" ends the user information, so an earlier one counts as part of it.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.find_first_of(" <>^|") != std::string_view::npos) return std::nullopt;
    if (auto port_colon = authority.rfind(':');
        port_colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
      auto port = authority.substr(port_colon + 1);
      if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
      // The digit check above and the length limit here keep stoul from throwing. "65536" is
      // refused, while an empty port, as in "host:", is accepted.
      if (!port.empty() && (port.size() > 5 || std::stoul(std::string(port)) > 65535)) return std::nullopt;
      authority = authority.substr(0, port_colon);
    }
    if (special && scheme != "file" && authority.empty()) return std::nullopt;
    rest.remove_prefix(authority_end);
  } else if (rest.empty() || !is_slash(rest.front())) {
    // An opaque path ("quorvin:abc") is taken as it stands.
    return std::string(rest.substr(0, path_end()));
  }

  auto path = rest.substr(0, path_end());
  if (path.empty()) return special ? std::string("/") : std::string();
  return resolve_dot_segments(path, special);
}

// Decodes in one pass and copies malformed escapes as they stand: "%41" gives "A", "%4" and "%zz"
// stay. The result can hold any byte, including NUL and invalid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Together with the loop's own step this passes the whole escape, and the decoded
        // character is not looked at again: "%252e" gives "%2e", not a dot.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    std::uint32_t code;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2, code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3, code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4, code = byte & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and the bytes read below must exist.
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Each code point must use its shortest form: C0 AF decodes to 0x2F, below the two-byte
    // minimum of 0x80, and is refused. Surrogates and values above 0x10FFFF are refused too.
    if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Expects a path that is already decoded. Empty or all slashes means index.html; otherwise the
// components come back in order, to be joined below the bundle directory.
std::optional<std::vector<std::string>> bundle_relative_path(std::string_view decoded_path) {
  while (!decoded_path.empty() && decoded_path.front() == '/') decoded_path.remove_prefix(1);
  if (decoded_path.empty()) return std::vector<std::string>{"index.html"};
  // A backslash separates components on some systems, and a NUL would end the name early in a C
  // string.
  if (decoded_path.find('\\') != std::string_view::npos || decoded_path.find('\0') != std::string_view::npos)
    return std::nullopt;
  // A drive prefix ("C:") names another volume on systems that have drives.
  if (decoded_path.size() >= 2 && is_ascii_alpha(decoded_path[0]) && decoded_path[1] == ':') return std::nullopt;

  std::vector<std::string> components;
  std::size_t start = 0;
  bool first = true;
  // start may equal the size after a trailing slash, which yields one empty component; the next
  // start lies past the end and stops the loop.
  while (start <= decoded_path.size()) {
    auto end = std::min(decoded_path.find('/', start), decoded_path.size());
    auto component = decoded_path.substr(start, end - start);
    // Encoded slashes hide these from url_path: "/a%2F..%2Fb" is a single segment there and reads
    // "a/../b" once decoded.
    if (component == "..") return std::nullopt;
    if (component == "." && first) return std::nullopt;
    // Empty components and later "." ones name nothing, as path splitting treats them.
    if (!component.empty() && component != ".") components.emplace_back(component);
    first = false;
    start = end + 1;
  }
  if (components.empty()) return std::nullopt;
  return components;
}

// A dot at the very start does not count, so ".profile" has no extension; "name." has an empty
// one.
bool has_extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  return dot != std::string_view::npos && dot > 0;
}

// Only the last extension counts, in either case: "app.min.JS" gives text/javascript. The views
// returned point to string literals, so they stay valid.
std::string_view content_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 40> table{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"map", "text/plain"},
      {"txt", "text/plain"},
      {"xml", "text/xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"opus", "audio/opus"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"flac", "audio/flac"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"ogv", "video/ogg"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"csv", "text/csv"},
      {"md", "text/markdown"},
      {"glb", "model/gltf-binary"},
  }};
  // Without this check a file named just "html" would pass for an extension, since npos + 1 wraps
  // to 0 and substr would take the whole name.
  if (!has_extension(file_name)) return "application/octet-stream";
  auto extension = lower(file_name.substr(file_name.rfind('.') + 1));
  for (const auto& [key, type] : table)
    if (key == extension) return type;
  return "application/octet-stream";
}

}  // namespace quorvin::updater
