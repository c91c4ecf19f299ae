#pragma once
// A blocking HTTPS client on libcurl: https only, peer and host always verified, time-outs
// for the connection and for each wait, redirects followed by our own loop so that a policy
// sees every target, and bodies read piece by piece.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace quorvin::platform {

/// An absolute URL as libcurl's URL API reads it; `text` is its normalised form, the one requested.
struct ParsedUrl {
  std::string text;
  std::string scheme;
  std::string user;
  std::string password;
  bool has_user = false;
  bool has_password = false;
  std::string host;
  std::string path;
  std::string query;
};

/// `url_parse`: an absolute URL, or the parser's display text.
Result<ParsedUrl> url_parse(std::string_view text);
/// Resolves a reference (a Location header) against an absolute base URL.
Result<ParsedUrl> url_resolve(std::string_view base, std::string_view reference);

/// Decides on one redirect target: nullopt follows it, a text refuses it and becomes the cause
/// of the failed request. `requested` holds the addresses requested so far in the chain.
using RedirectPolicy =
    std::function<std::optional<std::string>(const ParsedUrl& target, const std::vector<std::string>& requested)>;

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{15'000};
  /// Bounds each wait of a request (the response head, and each read of the body) as a
  /// low-speed limit of one byte per this time; not the whole transfer.
  std::chrono::milliseconds wait_timeout{180'000};
  /// `http_client_redirect_policy`; without one no redirect is followed (the 3xx is the answer).
  RedirectPolicy redirect_policy;
  /// Trusted besides the system's store (test builds only; the callers decide).
  std::optional<std::filesystem::path> extra_ca_file;
};

struct HttpRequestOptions {
  /// `http_request_timeout`: the whole request, redirects included.
  std::optional<std::chrono::milliseconds> timeout;
  /// `http_request_header`; nothing else is sent but Host.
  std::vector<std::pair<std::string, std::string>> headers;
};

/// A response whose head has arrived; the body is read with `read`.
class HttpResponseStream {
 public:
  virtual ~HttpResponseStream() = default;
  virtual int status() const = 0;
  /// `http_response_read`: up to `buffer.size()` bytes; 0 when the body has ended.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

class HttpClient {
 public:
  /// `http_client_build`.
  static Result<std::unique_ptr<HttpClient>> build(HttpClientSettings settings);
  virtual ~HttpClient() = default;
  /// `http_request` + `http_send`: a GET of an absolute https URL; answers once the final
  /// response head arrived. An address with a user name or a password is never requested.
  virtual Result<std::unique_ptr<HttpResponseStream>> get(const std::string& url,
                                                          const HttpRequestOptions& options = {}) = 0;
};

/// `read_to_end_limited`: the body, at most `limit` bytes (more are left unread).
Result<std::string> read_to_end_limited(HttpResponseStream& response, std::size_t limit);

/// The display text of a failing final status, e.g. "HTTP status client error (404 Not Found)".
std::string http_status_error_text(int status);

}  // namespace quorvin::platform
