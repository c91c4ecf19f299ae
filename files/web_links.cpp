/*
 * Turns link text into a normalised http or https address and hands only that form to the opener.
 * open_web_url runs validate_web_url first; a refusal is answered at once, while an accepted
 * address goes to a blocking job that calls shell_open_url. The check cuts the text into scheme,
 * fragment, query, path, user info and port, and passes the rest to normalise_host, which tells
 * bracketed IPv6, IPv4 numbers and domain names apart. The pieces are then joined again, with an
 * escaping set for each part that needs one.
 */
#include "files/web_links.hpp"

#include <arpa/inet.h>
#include <idn2.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/completion_job.hpp"
#include "platform/runtime.hpp"

namespace quorvin::files {
namespace {

constexpr const char* invalid_text = "网页链接无效";
constexpr const char* scheme_text = "仅支持打开 HTTP/HTTPS 网页链接";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Any code point below U+0020 or in U+007F..U+009F. The text is UTF-8 (it came as a JSON string).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      // U+0085 is C2 85 and is refused; U+00A0 is C2 A0 and passes.
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Appends `part`, percent-encoding every byte outside printable ASCII and every byte in
// `extra`; escapes already present are kept.
void append_encoded(std::string& out, std::string_view part, std::string_view extra) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char c : part) {
    auto byte = static_cast<unsigned char>(c);
    // No caller lists "%" in `extra`, so "%20" in the input stays as it is and does not become
    // "%2520".
    if (byte <= 0x20 || byte >= 0x7F || extra.find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
}

// Used for the host only. A "%" without two hex digits after it is copied unchanged, which later
// makes normalise_host refuse the host.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One part of an IPv4 address: decimal, octal with a leading 0, hex with 0x; none when it is
// not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // "0x7f" reads as 127, "010" as 8, and a lone "0" stays decimal.
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // Clamping after each digit keeps the product within 64 bits however long the part is, and the
  // clamped value still exceeds the largest limit in ipv4_host, 2^32.
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // large enough to be refused
  }
  return value;
}

// A host whose last label is a number is an IPv4 address, written as four decimal parts; a
// malformed one is no host. Anything else is left to the domain rules (none).
std::optional<std::optional<std::string>> ipv4_host(const std::string& host) {
  std::vector<std::string_view> parts;
  std::string_view rest(host);
  for (;;) {
    auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  auto last = parts.back();
  bool numeric_last = !last.empty() && (std::all_of(last.begin(), last.end(), is_digit) ||
                                        ((last.rfind("0x", 0) == 0 || last.rfind("0X", 0) == 0) &&
                                         std::all_of(last.begin() + 2, last.end(), is_hex)));
  if (!numeric_last) return std::nullopt;
  // The outer optional tells whether the host is an IPv4 form at all, the inner one whether that
  // form is valid. This empty inner value makes normalise_host refuse the host instead of keeping
  // it as a domain name.
  std::optional<std::string> refused;
  if (parts.size() > 4) return std::optional<std::optional<std::string>>(refused);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = part.empty() ? std::nullopt : ipv4_number(part);
    if (!number) return std::optional<std::optional<std::string>>(refused);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::optional<std::optional<std::string>>(refused);
  // The last part fills the bytes that the earlier ones leave. In "127.1" span is 3, so the 1 must
  // be below 2^24, and adding 127 << 24 gives 127.0.0.1. With four parts span is 1 and the limit
  // is 256.
  auto span = 5 - numbers.size();
  if (numbers.back() >= (1ull << (8 * span))) return std::optional<std::optional<std::string>>(refused);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string text = std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
                     std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
  return std::optional<std::optional<std::string>>(std::optional<std::string>(text));
}

// The host in ASCII lower case; nullopt when it is no valid host.
// A bracketed IPv6 address, parsed and written compressed (RFC 5952): lower-case hex, no leading
// zeros, the first longest run of two or more zero groups as "::". Like the URL standard, every
// group is written in hex, also those an IPv4 address was written in.
std::optional<std::string> ipv6_host(std::string_view inner) {
  std::string text(inner);
  in6_addr address{};
  // inet_pton reads a C string, so text after a NUL would escape its check.
  if (text.find('\0') != std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(address.s6_addr[2 * i] << 8 | address.s6_addr[2 * i + 1]);
  // For 2001:db8::1 the scan finds a run at group 2 of length 5. The strict comparison lets the
  // earlier of two equal runs win.
  int run_start = -1, run_length = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > run_length && j - i >= 2) run_start = i, run_length = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    // The "::" supplies the colons on both sides, so the group after the run adds none. The loop's
    // own increment makes up for the 1 taken off here.
    if (i == run_start) {
      out += "::";
      i += run_length - 1;
      continue;
    }
    if (i > 0 && i != run_start + run_length) out.push_back(':');
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = groups[i] >> shift & 0xF;
      // The last digit is written even when zero, so a zero group outside the run appears as "0".
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      out.push_back(digits[digit]);
    }
  }
  return out + "]";
}

// The steps depend on their order: percent-decoding precedes the IDNA conversion, and the
// character checks read the converted text. That is how "a%7Fb.com" is refused although its raw
// text holds no control character. The IPv4 test needs the final ASCII form.
std::optional<std::string> normalise_host(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  if (raw.front() == '[') {
    if (raw.size() < 3 || raw.back() != ']') return std::nullopt;
    return ipv6_host(raw.substr(1, raw.size() - 2));
  }
  auto decoded = percent_decoded(raw);
  if (decoded.empty() || decoded.find('\0') != std::string::npos) return std::nullopt;
  char* ascii = nullptr;
  int rc = idn2_to_ascii_8z(decoded.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Transitional processing is only a second try, for names that the nontransitional rules refuse.
  if (rc != IDN2_OK) rc = idn2_to_ascii_8z(decoded.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  if (rc != IDN2_OK || !ascii) return std::nullopt;
  std::string host(ascii);
  idn2_free(ascii);
  for (auto& c : host) {
    c = lower(c);
    // Characters no host may hold: controls (also when percent-encoded) and the delimiters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    // Decoding can bring a delimiter into the host, as in "a%2Fb"; written out raw, it would end
    // the host early for the next parser.
    if (std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  if (auto address = ipv4_host(host)) return *address;
  return host;
}

// 1 for "." and 2 for "..", also written with "%2e" for a dot; 0 otherwise.
int dot_segment(std::string_view segment) {
  // "%2e." counts as 2 and "..." as 0. An empty segment also gives 0, so normalise_path keeps both
  // slashes of "/a//b".
  int dots = 0;
  while (!segment.empty()) {
    if (segment.front() == '.') {
      segment.remove_prefix(1);
    } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' && (segment[2] == 'e' || segment[2] == 'E')) {
      segment.remove_prefix(3);
    } else {
      return 0;
    }
    if (++dots > 2) return 0;
  }
  return dots;
}

// The path with "." and ".." segments resolved and unsafe bytes encoded.
std::string normalise_path(std::string_view raw) {
  std::vector<std::string> segments;
  std::size_t at = 1;  // raw starts with '/'
  while (true) {
    auto slash = raw.find('/', at);
    auto segment = raw.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    bool last = slash == std::string_view::npos;
    auto dots = dot_segment(segment);
    if (dots == 2) {
      // At the root there is nothing to remove, so ".." cannot climb above it.
      if (!segments.empty()) segments.pop_back();
      // A closing dot segment leaves a trailing slash: "/a/b/.." becomes "/a/".
      if (last) segments.emplace_back();
    } else if (dots == 1) {
      if (last) segments.emplace_back();
    } else {
      segments.emplace_back(segment);
    }
    if (last) break;
    at = slash + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out.push_back('/');
    append_encoded(out, segment, "\"#<>?`{}");
  }
  return out.empty() ? "/" : out;
}

}  // namespace

Result<std::string> validate_web_url(std::string_view text) {
  // This runs before the trimming, which removes spaces only, so a trailing newline refuses the
  // link.
  if (has_control_character(text)) return make_error("网页链接包含无效控制字符");
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);

  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return make_error(invalid_text);
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return make_error(invalid_text);
    scheme.push_back(lower(c));
  }
  if (scheme != "http" && scheme != "https") return make_error(scheme_text);

  std::string rest(text.substr(colon + 1));
  // A backslash separates like a slash in the authority and the path, not in the query or the
  // fragment.
  for (auto& c : rest) {
    if (c == '?' || c == '#') break;
    if (c == '\\') c = '/';
  }
  // The number of slashes after the colon does not matter, so "https:example.com" is accepted too.
  auto start = rest.find_first_not_of('/');
  if (start == std::string::npos) return make_error(invalid_text);
  std::string_view tail = std::string_view(rest).substr(start);

  std::string_view fragment, query;
  bool has_fragment = false, has_query = false;
  // The fragment is cut off first because a "?" after the "#" belongs to it. The flags keep a bare
  // "?" or "#", which is written back with nothing after it.
  if (auto hash = tail.find('#'); hash != std::string_view::npos) {
    fragment = tail.substr(hash + 1);
    tail = tail.substr(0, hash);
    has_fragment = true;
  }
  if (auto mark = tail.find('?'); mark != std::string_view::npos) {
    query = tail.substr(mark + 1);
    tail = tail.substr(0, mark);
    has_query = true;
  }
  auto authority_end = tail.find('/');
  auto authority = tail.substr(0, authority_end);
  auto path = authority_end == std::string_view::npos ? std::string_view("/") : tail.substr(authority_end);

  std::string_view userinfo;
  bool has_userinfo = false;
  // The last "@" ends the user info: in "a@b@host" the host is "host" and the earlier "@" is
  // written as "%40".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    has_userinfo = true;
  }
  std::string_view host_text = authority, port_text;
  auto port_colon = authority.rfind(':');
  // A colon with a "]" somewhere after it lies inside an IPv6 address, so "[::1]" has no port
  // while "[::1]:8443" has one.
  if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  auto host = normalise_host(host_text);
  if (!host) return make_error(invalid_text);
  std::string port;
  if (!port_text.empty()) {
    std::uint32_t value = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return make_error(invalid_text);
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps the 32-bit value from wrapping on long input. Leading
      // zeros vanish, so "0080" is the default port for http.
      if (value > 65535) return make_error(invalid_text);
    }
    bool default_port = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
    if (!default_port) port = ":" + std::to_string(value);
  }

  std::string out = scheme + "://";
  if (has_userinfo && !userinfo.empty()) {
    // The first ":" ends the user name; "@" and ":" inside either part are escaped.
    auto separator = userinfo.find(':');
    auto user = userinfo.substr(0, separator);
    auto password = separator == std::string_view::npos ? std::string_view() : userinfo.substr(separator + 1);
    constexpr std::string_view userinfo_set = "\"#<>?`{}/:;=@[\\]^|";
    append_encoded(out, user, userinfo_set);
    if (!password.empty()) {
      out.push_back(':');
      append_encoded(out, password, userinfo_set);
    }
    // "user:@" is written as "user@", and ":@" leaves nothing.
    if (!user.empty() || !password.empty()) out.push_back('@');
  }
  out += *host + port + normalise_path(path);
  if (has_query) {
    out.push_back('?');
    append_encoded(out, query, "\"#<>'");
  }
  if (has_fragment) {
    out.push_back('#');
    append_encoded(out, fragment, "\"<>`");
  }
  return out;
}

// A code outside the listed groups, 0 included, keeps the general message.
std::string open_failure_text(int code) {
  const char* message = "无法启动默认浏览器，请检查系统默认应用或复制链接访问";
  switch (code) {
    case 2:
    case 3:
      message = "默认浏览器程序不存在，请修复或重新选择默认浏览器";
      break;
    case 5:
      message = "系统拒绝打开浏览器，请检查权限或联系管理员检查安全策略";
      break;
    case 27:
    case 31:
      message = "网页协议未关联可用的浏览器，请在桌面设置 → 默认应用程序中设置网页浏览器";
      break;
    case 28:
    case 29:
    case 30:
      message = "浏览器启动或通信失败，请关闭浏览器后重试";
      break;
    default:
      break;
  }
  return std::string(message) + "（系统代码 " + std::to_string(code) + "）";
}

std::optional<std::string> shell_open_url(platform::App& app, const std::string& url) {
  auto failure = app.opener_open_url(url);
  if (!failure) return std::nullopt;
  return open_failure_text(failure->code);
}

// `done` is used either for the refusal or by the job, so one call gets one answer. The job holds
// `app` by reference, so `app` must outlive it; the address is copied.
void open_web_url(platform::App& app, std::string url, platform::Completion<void> done) {
  auto checked = validate_web_url(url);
  if (!checked) return done(checked.error());
  // Starting the browser can take seconds: the blocking job answers, no worker waits for it.
  platform::complete_on_blocking_job(std::move(done), [&app, normalised = *checked]() -> Result<void> {
    std::optional<std::string> failure;
    try {
      // An exception from the opener becomes a user message here, so the caller still gets an
      // answer.
      failure = shell_open_url(app, normalised);
    } catch (...) {
      return make_error("打开浏览器失败，请重试");
    }
    if (failure) return make_error(*failure);
    return success();
  });
}

}  // namespace quorvin::files
