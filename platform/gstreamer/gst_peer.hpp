#pragma once
// Peer connections on GStreamer's webrtcbin (platform/peer.hpp): bundled, no STUN or TURN
// server, libnice's UPnP off (only direct candidates, never a port opened on the router).
// GStreamer is initialised on first use; the SDP and WebRTC libraries are opened then too.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/peer.hpp"

namespace quorvin::platform::gstreamer {

struct PeerOptions {
  /// Local addresses to gather host candidates on; empty: every interface.
  std::vector<std::string> addresses;
};

std::shared_ptr<PeerFactory> make_peer_factory(PeerOptions options);

/// The plugins a data channel needs, by name, that the registry lacks.
std::vector<std::string> missing_plugins();

/// Whether the connection's ICE agent would ask the router for a port (tests).
std::optional<bool> upnp_enabled(PeerConnection& connection);

}  // namespace quorvin::platform::gstreamer
