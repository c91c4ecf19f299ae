#pragma once
// The native end of a page's bridge, shared by every backend: command requests in, events and
// progress messages out. A backend supplies the window and a way to run script in its page.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/app.hpp"

namespace quorvin::platform {

/// The receiver that a document-start script installs in every app-origin page.
inline constexpr std::string_view page_receiver = "window.__quorvin_native";

/// The document-start script that installs the receiver in the top frame of app-origin pages.
/// Messages that arrive before the page's bridge attaches are queued in order.
std::string_view page_receiver_script();

/// Serialises JSON so that it is a safe script literal (every non-ASCII character escaped).
std::string script_literal(const Json& value);

class PeerSessions;

class PageBridge : public Channel::Sink, public std::enable_shared_from_this<PageBridge> {
 public:
  using Eval = std::function<void(std::string script)>;
  explicit PageBridge(Eval eval) : m_eval(std::move(eval)) {}

  void deliver(std::uint64_t channel_id, std::uint64_t index, const Json& message) override;
  void listen(const std::string& event);
  void unlisten(const std::string& event);
  bool listens(const std::string& event) const;
  void emit(const std::string& event, const Json& payload);
  void clear_listeners();
  /// The page's peer connections (platform/peer_bridge.hpp), made on first use.
  std::shared_ptr<PeerSessions> peers(App& app);
  /// A new document replaced the page (or the window ends): its subscriptions and peer
  /// connections end with the old one.
  void end_document();

  /// Calls of the page not yet answered: each holds a place from its arrival (its body still
  /// unread) to its reply, and a call that finds none free is refused at once, so a page cannot
  /// make the program hold an unbounded number of calls, and their bodies, at a time.
  static constexpr std::size_t max_calls_in_flight = 512;
  /// A place for one call, given back when the holder is dropped; null when all are taken.
  std::shared_ptr<void> take_call_place();

 private:
  Eval m_eval;
  mutable std::mutex m_mutex;
  std::multiset<std::string> m_events;
  std::shared_ptr<PeerSessions> m_peers;
  std::shared_ptr<std::atomic<std::size_t>> m_calls = std::make_shared<std::atomic<std::size_t>>(0);
};

/// The refusal of a call over `PageBridge::max_calls_in_flight`.
std::string too_many_calls_text();

/// What one app-origin request of a page needs.
struct PageRequest {
  App* app = nullptr;
  std::shared_ptr<Window> window;
  std::shared_ptr<PageBridge> bridge;
  const InvokeHandler* invoke = nullptr;
  const ResourceHook* resource_hook = nullptr;
  std::string page_uri;  // the URI of the page that made the request
  HttpRequest request;
  /// The call's place among the page's calls in flight, when the backend took it at arrival;
  /// otherwise a command takes one as it comes in.
  std::shared_ptr<void> call_place;
};

/// Whether a page may download `download_uri`: only a `blob:` URL of the app origin, started
/// by an app-origin page of window "main" (a received direct transfer being saved).
bool page_download_allowed(std::string_view window_label, std::string_view page_uri, std::string_view download_uri);

/// The error reply of a command refused before it reached the transport: `text` as the page's
/// rejection.
HttpResponse failure_response(const std::string& text);

/// Answers one request of the app origin: /__ipc/ calls through the gate to the window
/// operations or the program's handler, every other path from the asset server and then
/// the window's resource hook. `finish` is called exactly once, possibly on another thread.
void handle_app_request(PageRequest request, std::function<void(HttpResponse)> finish);

}  // namespace quorvin::platform
