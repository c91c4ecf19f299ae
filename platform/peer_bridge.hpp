#pragma once
// The `peer.*` operations: a page's peer connections (platform/peer.hpp) driven from its script,
// with their limits, and their events as "peer-event" {id, kind, ...}. Each page's
// connections live in its bridge and close with its document and its window.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/ipc.hpp"
#include "platform/peer.hpp"

namespace quorvin::platform {

class App;

/// The limits of one page's connections.
struct PeerLimits {
  static constexpr std::size_t connections = 8;
  static constexpr std::size_t channels = 4;
  static constexpr std::size_t sdp_bytes = 64 * 1024;
  static constexpr std::size_t candidate_bytes = 1024;
  static constexpr std::size_t label_bytes = 256;
  static constexpr std::size_t message_bytes = 256 * 1024;
  static constexpr std::size_t text_bytes = 64 * 1024;
  static constexpr std::size_t queued_messages = 64;
  static constexpr std::size_t queued_bytes = 8 * 1024 * 1024;
};

inline constexpr std::string_view peer_event = "peer-event";

class PeerSessions : public std::enable_shared_from_this<PeerSessions> {
 public:
  /// Sends an event to the page (its bridge's emit); called on the main thread.
  using EmitEvent = std::function<void(const std::string& event, const Json& payload)>;
  PeerSessions(App& app, EmitEvent emit) : m_app(app), m_emit(std::move(emit)) {}
  ~PeerSessions();

  /// Answers one `peer.*` operation through `responder`, now or from another thread.
  void handle(const std::string& command, const std::variant<Json, Bytes>& payload, const HttpHeaders& headers,
              Responder responder);
  /// Closes every connection without events (a new document, the window's end).
  void close_all();
  std::size_t open_connections() const;

 private:
  struct ChannelEntry {
    std::shared_ptr<PeerChannel> channel;
    std::deque<PeerMessage> queue;
    std::size_t queued_bytes = 0;
    bool open_sent = false;
    bool closed = false;
  };
  struct ConnectionEntry {
    std::shared_ptr<PeerConnection> peer;
    std::map<std::uint64_t, ChannelEntry> channels;
  };

  CommandReply create(const Json& args, Responder responder);
  CommandReply create_channel(const Json& args);
  CommandReply describe(const std::string& command, const Json& args, Responder responder);
  CommandReply add_candidate(const Json& args);
  CommandReply send(const Bytes& body, const HttpHeaders& headers);
  CommandReply send_text(const Json& args);
  CommandReply take(const Json& args);
  CommandReply close_channel(const Json& args);
  CommandReply close(const Json& args);

  PeerEvents connection_events(std::uint64_t id);
  void adopt_channel(std::uint64_t id, std::uint64_t channel_id, std::shared_ptr<PeerChannel> channel);
  ChannelEvents channel_events(std::uint64_t id, std::uint64_t channel_id);
  void channel_message(std::uint64_t id, std::uint64_t channel_id, PeerMessage message);
  void channel_closed(std::uint64_t id, std::uint64_t channel_id, std::optional<std::string> error);
  /// Emits on the main thread, if the connection is still the page's by then.
  void post(std::uint64_t id, Json payload);
  std::shared_ptr<PeerConnection> connection(std::uint64_t id);
  /// The open channel `channel_id` of connection `id`, or the page's text for why there is none.
  Result<std::shared_ptr<PeerChannel>> open_channel(std::uint64_t id, std::uint64_t channel_id);

  App& m_app;
  EmitEvent m_emit;
  mutable std::mutex m_mutex;
  std::map<std::uint64_t, ConnectionEntry> m_connections;
  std::size_t m_creating = 0;
  std::uint64_t m_document = 0;  // counts close_all: a creation that outlived its document is closed
};

}  // namespace quorvin::platform
