#pragma once
// Peer-to-peer data connections (WebRTC data channels) for the page's direct transfers between
// the user's own devices. The engine has no RTCPeerConnection, so the platform makes the
// connections and the page drives them through the `peer.*` operations (platform/peer_bridge.hpp).
//
// Two implementations: GStreamer's webrtcbin (platform/gstreamer/) and an in-process twin that
// pairs two connections of one process (platform/headless/headless_peer.hpp). Events come from
// the implementation's own threads, each kind in the order it happened.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "platform/result.hpp"

namespace quorvin::platform {

enum class SdpType { offer, answer };

/// The connection states under the browser's names.
enum class PeerState { fresh, connecting, connected, disconnected, failed, closed };
std::string_view peer_state_name(PeerState state);

/// One ICE candidate: its "candidate:" line and the m-line it belongs to.
struct IceCandidate {
  std::string candidate;
  std::string mid;
  std::uint32_t mline_index = 0;
};

/// One message of a channel: text (UTF-8) or bytes.
struct PeerMessage {
  bool text = false;
  Bytes data;
};

struct ChannelEvents {
  std::function<void()> open;
  std::function<void(PeerMessage message)> message;
  std::function<void()> closed;
  std::function<void(std::string text)> error;
};

class PeerChannel {
 public:
  virtual ~PeerChannel() = default;
  virtual const std::string& label() const = 0;
  virtual bool ordered() const = 0;
  virtual bool is_open() const = 0;
  /// Where the channel's events go; events that came before are held and delivered at once.
  virtual void set_events(ChannelEvents events) = 0;
  virtual Result<void> send(Bytes data) = 0;
  virtual Result<void> send_text(std::string text) = 0;
  /// Closes the channel; its "closed" event follows.
  virtual void close() = 0;
};

struct PeerEvents {
  /// A local candidate, then nullopt once gathering is complete.
  std::function<void(std::optional<IceCandidate> candidate)> candidate;
  std::function<void(PeerState state)> state;
  /// A channel the other side opened.
  std::function<void(std::shared_ptr<PeerChannel> channel)> channel;
};

using SdpDone = std::function<void(Result<std::string> sdp)>;
using PeerDone = std::function<void(Result<void> result)>;

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  virtual Result<std::shared_ptr<PeerChannel>> create_data_channel(const std::string& label, bool ordered) = 0;
  /// The answers come from another thread.
  virtual void create_offer(SdpDone done) = 0;
  virtual void create_answer(SdpDone done) = 0;
  virtual void set_local_description(SdpType type, const std::string& sdp, PeerDone done) = 0;
  /// Refuses a description that is not exactly one data-channel m-line with a DTLS fingerprint.
  virtual void set_remote_description(SdpType type, const std::string& sdp, PeerDone done) = 0;
  virtual Result<void> add_ice_candidate(const IceCandidate& candidate) = 0;
  /// Ends the connection and its channels; no event is delivered once it returns.
  virtual void close() = 0;
};

class PeerFactory {
 public:
  virtual ~PeerFactory() = default;
  /// Whether connections can be made here; may block (loads the framework): not on the main thread.
  virtual Result<void> available() = 0;
  /// A new connection without STUN or TURN servers; blocks (elements, certificate): call it
  /// from a blocking job.
  virtual Result<std::shared_ptr<PeerConnection>> create(PeerEvents events) = 0;
};

}  // namespace quorvin::platform
