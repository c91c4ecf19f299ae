/*
 * Fetches https URLs through a libcurl that is opened at run time, and hands the body out as a
 * stream. CurlClient::get() checks the URL, starts a Transfer and waits for its head; on a
 * redirect it asks the policy and starts over with the next URL, otherwise it wraps the Transfer
 * in a response. There is no worker thread: a transfer advances only inside wait_for_head() and
 * read(), on the caller's thread. Public entry points check curl_api() first, because everything
 * below them calls through its table.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/shared_library.hpp"

namespace quorvin::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Pieces held while the reader is behind; the transfer pauses above this.
constexpr std::size_t max_buffered = 1024 * 1024;
// A policy that follows everything still ends a loop here.
constexpr std::size_t hard_redirect_cap = 20;

// libcurl's entry points, opened on first use (platform/shared_library.hpp).
struct CurlApi {
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
};

// Loads once, on the first call from whichever thread comes first. A failure is kept as well, so
// later calls return the same error without trying again.
const Result<CurlApi>& curl_api() {
  static const Result<CurlApi> loaded = []() -> Result<CurlApi> {
    auto library = SharedLibrary::open("libcurl.so.4");
    if (!library) return library.error();
    CurlApi api;
    library->bind(api.easy_cleanup, "curl_easy_cleanup");
    library->bind(api.easy_init, "curl_easy_init");
    library->bind(api.easy_pause, "curl_easy_pause");
    library->bind(api.easy_setopt, "curl_easy_setopt");
    library->bind(api.easy_strerror, "curl_easy_strerror");
    library->bind(api.free, "curl_free");
    library->bind(api.global_init, "curl_global_init");
    library->bind(api.multi_add_handle, "curl_multi_add_handle");
    library->bind(api.multi_cleanup, "curl_multi_cleanup");
    library->bind(api.multi_info_read, "curl_multi_info_read");
    library->bind(api.multi_init, "curl_multi_init");
    library->bind(api.multi_perform, "curl_multi_perform");
    library->bind(api.multi_poll, "curl_multi_poll");
    library->bind(api.multi_remove_handle, "curl_multi_remove_handle");
    library->bind(api.multi_strerror, "curl_multi_strerror");
    library->bind(api.slist_append, "curl_slist_append");
    library->bind(api.slist_free_all, "curl_slist_free_all");
    library->bind(api.url, "curl_url");
    library->bind(api.url_cleanup, "curl_url_cleanup");
    library->bind(api.url_get, "curl_url_get");
    library->bind(api.url_set, "curl_url_set");
    library->bind(api.url_strerror, "curl_url_strerror");
    library->bind(api.version_info, "curl_version_info");
    // One missing entry point fails the whole table, so no caller gets a partly bound one.
    if (auto bound = library->complete(); !bound) return bound.error();
    // Runs inside the static's initialiser, so libcurl's global set-up is done once and before any
    // handle is made.
    api.global_init(CURL_GLOBAL_DEFAULT);
    return api;
  }();
  return loaded;
}

// Only after curl_api() succeeded: every client and URL handle is made behind that check.
const CurlApi& curl() { return curl_api().value(); }

// Owns a URL handle for one scope. The handle is null when libcurl is out of memory, so users test
// it before the first call.
struct UrlHandle {
  CURLU* handle = curl().url();
  ~UrlHandle() { curl().url_cleanup(handle); }
};

std::string url_error_text(CURLUcode code) {
  return std::string("invalid URL: ") + curl().url_strerror(code);
}

// Gives nullopt for a part the URL does not have. The text is copied because libcurl allocated it
// and wants it back through its own free function.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl().url_get(handle, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl().free(value);
  return text;
}

Result<ParsedUrl> read_parts(CURLU* handle) {
  ParsedUrl parsed;
  auto text = url_part(handle, CURLUPART_URL);
  auto scheme = url_part(handle, CURLUPART_SCHEME);
  // Text and scheme are required; the other parts fall back to a default or stay unset.
  if (!text || !scheme) return make_error(url_error_text(CURLUE_MALFORMED_INPUT));
  parsed.text = *text;
  parsed.scheme = *scheme;
  if (auto user = url_part(handle, CURLUPART_USER)) {
    // The flag is kept apart from the text, so a part that is present but empty still counts for
    // the check in get().
    parsed.has_user = true;
    parsed.user = *user;
  }
  if (auto password = url_part(handle, CURLUPART_PASSWORD)) {
    parsed.has_password = true;
    parsed.password = *password;
  }
  parsed.host = url_part(handle, CURLUPART_HOST).value_or("");
  parsed.path = url_part(handle, CURLUPART_PATH).value_or("/");
  parsed.query = url_part(handle, CURLUPART_QUERY).value_or("");
  return parsed;
}

// An unlisted status gives an empty text, which http_status_error_text() leaves out.
std::string reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Other 3xx statuses, such as 304, name no new place to fetch from and are returned to the caller
// as they are.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// One request of a chain on a multi handle, driven by the reader.
class Transfer {
 public:
  // Sets the request up and adds it to the multi handle; nothing is sent until pump() runs. The
  // deadline belongs to the whole redirect chain, so each transfer gets just the time that is
  // left.
  Transfer(const HttpClientSettings& settings, const std::string& url, const HttpRequestOptions& options,
           std::optional<Clock::time_point> deadline)
      : m_multi(curl().multi_init()), m_easy(curl().easy_init()) {
    // failure_text() reads this buffer even when libcurl wrote nothing to it.
    m_error[0] = '\0';
    for (const auto& [name, value] : options.headers) m_headers = curl().slist_append(m_headers, (name + ": " + value).c_str());
    // libcurl's own Accept is not sent: the updater sets no header but its own.
    m_headers = curl().slist_append(m_headers, "Accept:");

    CURL* e = m_easy;
    curl().easy_setopt(e, CURLOPT_URL, url.c_str());
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Redirects come back to CurlClient::get(), which checks each target and asks the policy;
    // libcurl following them itself would skip both.
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.extra_ca_file) {
      // The extra file and the system's directory are both trusted.
      curl().easy_setopt(e, CURLOPT_CAINFO, settings.extra_ca_file->c_str());
      curl().easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    // Keeps libcurl from using signals for its time-outs, which would affect the other threads of
    // the process.
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(e, CURLOPT_NOPROGRESS, 1L);
    curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    // libcurl counts this in whole seconds, so the wait is rounded up: 1500 ms becomes 2 s, and 0
    // becomes 1 s. Together with the limit of 1 byte per second it ends a transfer that has
    // stalled.
    const long wait_seconds = std::max<long>(1, static_cast<long>((settings.wait_timeout.count() + 999) / 1000));
    curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, wait_seconds);
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // A deadline already passed still gives 1 ms, because 0 would mean no time-out at all to
      // libcurl.
      curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left)));
    }
    // libcurl keeps the pointer and does not copy the list, so m_headers is freed after the easy
    // handle.
    curl().easy_setopt(e, CURLOPT_HTTPHEADER, m_headers);
    curl().easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, m_error);
    curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl().easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl().multi_add_handle(m_multi, m_easy);
  }

  ~Transfer() {
    // The easy handle leaves the multi handle before either is cleaned up, and the header list
    // goes last because the easy handle refers to it.
    curl().multi_remove_handle(m_multi, m_easy);
    curl().easy_cleanup(m_easy);
    curl().multi_cleanup(m_multi);
    curl().slist_free_all(m_headers);
  }

  // libcurl holds the addresses of this object and of m_error, so a Transfer must stay where it
  // was built.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Until the final head arrived (or the transfer ended).
  Result<void> wait_for_head() {
    // Body bytes that arrive along with the head are not lost: on_body() buffers them for the
    // first read().
    auto pumped = pump([this] { return m_head_done; });
    if (!pumped) return pumped;
    // A transfer that ended without an error but also without a final head is reported as an empty
    // reply.
    if (!m_head_done) return make_error(failure_text(m_done ? m_result : CURLE_GOT_NOTHING));
    return success();
  }

  int status() const { return m_status; }
  const std::optional<std::string>& location() const { return m_location; }

  // Returns at least one byte when there is any, without waiting to fill the buffer. Zero means
  // the end of the body, or that out was empty.
  Result<std::size_t> read(std::span<std::uint8_t> out) {
    if (out.empty()) return std::size_t{0};
    auto pumped = pump([this] { return available() > 0; });
    if (!pumped) return pumped.error();
    if (available() == 0) {
      // Checked once the buffer is empty, so bytes received before a failure are still handed out
      // first.
      if (m_done && m_result != CURLE_OK) return make_error(failure_text(m_result));
      return std::size_t{0};
    }
    std::size_t count = std::min(out.size(), available());
    std::memcpy(out.data(), m_buffer.data() + m_offset, count);
    m_offset += count;
    // The buffer is reset once it has been read to the end; until then m_offset moves forward and
    // nothing is copied down.
    if (m_offset == m_buffer.size()) {
      m_buffer.clear();
      m_offset = 0;
    }
    return count;
  }

 private:
  std::size_t available() const { return m_buffer.size() - m_offset; }

  // Drives the transfer until ready() holds or it has ended, so callers check afterwards which of
  // the two happened. An error here means the multi handle failed; the transfer's own result goes
  // to m_result.
  template <class Ready>
  Result<void> pump(Ready ready) {
    while (!ready() && !m_done) {
      // The transfer resumes when the reader has taken everything, not as soon as the buffer falls
      // below the limit.
      if (m_paused && available() == 0) {
        // Cleared before the call, because resuming can run on_body() at once, and that may pause
        // again.
        m_paused = false;
        curl().easy_pause(m_easy, CURLPAUSE_CONT);
        // Resuming may already have delivered data, in which case there is no need to go to the
        // network.
        if (ready()) break;
      }
      int running = 0;
      if (CURLMcode code = curl().multi_perform(m_multi, &running); code != CURLM_OK)
        return make_error(curl().multi_strerror(code));
      int left = 0;
      while (CURLMsg* message = curl().multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
          m_done = true;
          m_result = message->data.result;
        }
      }
      // Without this check a finished transfer would still sit in the poll below.
      if (ready() || m_done) break;
      // Waits for network activity for at most a second, then lets libcurl look at its own
      // time-outs again.
      if (CURLMcode code = curl().multi_poll(m_multi, nullptr, 0, 1000, nullptr); code != CURLM_OK)
        return make_error(curl().multi_strerror(code));
    }
    return success();
  }

  // Joins libcurl's general text for the code with the details in m_error, when there are any.
  std::string failure_text(CURLcode code) const {
    std::string text = curl().easy_strerror(code);
    if (m_error[0] != '\0') text += ": " + std::string(m_error);
    return text;
  }

  // libcurl calls this once for each header line, including the status line and the empty line
  // that ends a head.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new status line begins a new head, so a Location from an earlier one must not carry
      // over.
      self.m_location.reset();
      auto space = line.find(' ');
      // Takes the three characters after the first space: HTTP/1.1 302 Found gives 302. A line
      // without a space gives 0, which does not complete the head.
      self.m_status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line.empty()) {
      // The end of a head; informational heads (1xx) are followed by the real one.
      if (self.m_status >= 200) self.m_head_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      if (lower(line.substr(0, colon)) == "location") {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        self.m_location = std::string(value);
      }
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    // Tested before appending, so the buffer can pass the limit by one piece. On a pause libcurl
    // keeps the piece and delivers it again after resuming, so it must not be stored here.
    if (self.available() >= max_buffered) {
      self.m_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self.m_offset > 0 && self.m_offset == self.m_buffer.size()) {
      self.m_buffer.clear();
      self.m_offset = 0;
    }
    self.m_buffer.append(data, size * count);
    return size * count;
  }

  CURLM* m_multi;
  CURL* m_easy;
  curl_slist* m_headers = nullptr;
  char m_error[CURL_ERROR_SIZE];
  std::string m_buffer;
  // Start of the unread bytes in m_buffer; it does not exceed the buffer's size.
  std::size_t m_offset = 0;
  bool m_paused = false;
  // Set by the first head with a status of 200 or more; wait_for_head() waits for it.
  bool m_head_done = false;
  bool m_done = false;
  // Has a meaning once m_done is set.
  CURLcode m_result = CURLE_OK;
  int m_status = 0;
  std::optional<std::string> m_location;
};

// Owns the transfer of the final response. Since nothing runs between reads, a reader that stops
// reading also stops the download, and destroying the response drops the connection's transfer.
class CurlResponse final : public HttpResponseStream {
 public:
  explicit CurlResponse(std::unique_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) {}
  int status() const override { return m_transfer->status(); }
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return m_transfer->read(buffer); }

 private:
  std::unique_ptr<Transfer> m_transfer;
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientSettings settings) : m_settings(std::move(settings)) {}

  // A response with an error status such as 404 is a success here; callers look at status().
  // Errors are for refused URLs, refused redirects and transfers that failed before their head was
  // complete.
  Result<std::unique_ptr<HttpResponseStream>> get(const std::string& url, const HttpRequestOptions& options) override {
    std::optional<Clock::time_point> deadline;
    // Fixed once, before the loop, so a chain of redirects cannot extend the time allowed.
    if (options.timeout) deadline = Clock::now() + *options.timeout;

    auto target = url_parse(url);
    if (!target) return target.error();
    std::vector<std::string> requested;
    while (true) {
      // Inside the loop, so a redirect's target meets the same two conditions as the first URL.
      if (target->scheme != "https") return make_error("refused to request a URL whose scheme is not https");
      if (target->has_user || target->has_password) return make_error("refused to request a URL with a user name or a password");
      requested.push_back(target->text);
      auto transfer = std::make_unique<Transfer>(m_settings, target->text, options, deadline);
      if (auto head = transfer->wait_for_head(); !head) return head.error();
      // Without a Location or a policy there is nothing to follow, and the redirect itself becomes
      // the response.
      if (!is_redirect(transfer->status()) || !transfer->location() || !m_settings.redirect_policy)
        return std::unique_ptr<HttpResponseStream>(std::make_unique<CurlResponse>(std::move(transfer)));

      auto next = url_resolve(target->text, *transfer->location());
      if (!next) return make_error("error following redirect: " + next.message());
      // requested includes the URL just fetched, so a redirect in answer to the twentieth request
      // is refused and the policy is not asked.
      std::optional<std::string> refusal = requested.size() >= hard_redirect_cap
                                               ? std::optional<std::string>("too many redirects")
                                               : m_settings.redirect_policy(*next, requested);
      if (refusal) return make_error("error following redirect: " + *refusal);
      // The old transfer ends with this pass of the loop; the body of a redirect is not read.
      target = std::move(next);
    }
  }

 private:
  HttpClientSettings m_settings;
};

}  // namespace

Result<ParsedUrl> url_parse(std::string_view text) {
  if (const auto& api = curl_api(); !api) return api.error();
  UrlHandle url;
  if (!url.handle) return make_error(url_error_text(CURLUE_OUT_OF_MEMORY));
  std::string owned(text);
  // c_str() ends at the first NUL for libcurl, so the URL checked would be shorter than the text
  // given.
  if (owned.find('\0') != std::string::npos) return make_error(url_error_text(CURLUE_MALFORMED_INPUT));
  // Flags of 0 mean no scheme is guessed: text without one is an error.
  if (CURLUcode code = curl().url_set(url.handle, CURLUPART_URL, owned.c_str(), 0); code != CURLUE_OK)
    return make_error(url_error_text(code));
  return read_parts(url.handle);
}

Result<ParsedUrl> url_resolve(std::string_view base, std::string_view reference) {
  if (const auto& api = curl_api(); !api) return api.error();
  UrlHandle url;
  if (!url.handle) return make_error(url_error_text(CURLUE_OUT_OF_MEMORY));
  std::string owned_base(base);
  std::string owned_reference(reference);
  if (CURLUcode code = curl().url_set(url.handle, CURLUPART_URL, owned_base.c_str(), 0); code != CURLUE_OK)
    return make_error(url_error_text(code));
  // Setting a URL on a handle that holds one resolves a relative reference against it.
  if (CURLUcode code = curl().url_set(url.handle, CURLUPART_URL, owned_reference.c_str(), 0); code != CURLUE_OK)
    return make_error(url_error_text(code));
  return read_parts(url.handle);
}

Result<std::unique_ptr<HttpClient>> HttpClient::build(HttpClientSettings settings) {
  if (const auto& api = curl_api(); !api) return api.error();
  curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
  // Caught here, once, rather than as a failure of each request, since get() accepts nothing but
  // https.
  if (!info || !(info->features & CURL_VERSION_SSL)) return make_error("the HTTP client has no TLS support");
  if (settings.extra_ca_file && !std::filesystem::is_regular_file(*settings.extra_ca_file))
    return make_error("the extra CA file " + settings.extra_ca_file->string() + " does not exist");
  return std::unique_ptr<HttpClient>(std::make_unique<CurlClient>(std::move(settings)));
}

// Stops at the limit without an error, so a result of exactly limit bytes may be the start of a
// longer body. A read error discards what was collected.
Result<std::string> read_to_end_limited(HttpResponseStream& response, std::size_t limit) {
  std::string body;
  std::uint8_t buffer[64 * 1024];
  while (body.size() < limit) {
    // Asks for no more than is still allowed: with a limit of 100000 and a full first read of
    // 65536, the second asks for 34464.
    std::size_t want = std::min(sizeof buffer, limit - body.size());
    auto got = response.read(std::span(buffer, want));
    if (!got) return got.error();
    if (*got == 0) break;
    body.append(reinterpret_cast<const char*>(buffer), *got);
  }
  return body;
}

// Meant for statuses from 400 up: 404 gives HTTP status client error (404 Not Found), and 418,
// which has no listed reason, gives HTTP status client error (418).
std::string http_status_error_text(int status) {
  std::string kind = status < 500 ? "client error" : "server error";
  std::string reason = reason_phrase(status);
  return "HTTP status " + kind + " (" + std::to_string(status) + (reason.empty() ? "" : " " + reason) + ")";
}

}  // namespace quorvin::platform
