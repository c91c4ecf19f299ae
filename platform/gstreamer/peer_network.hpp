#pragma once
// Which local addresses a direct transfer offers, and which remote candidate addresses it takes.
// A transfer runs between the user's own devices on one local network: addresses of VPN
// tunnels, container bridges and global IPv6 would only tell the other side (and the service
// relaying the candidates) about networks a transfer never uses.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace quorvin::platform::gstreamer {

struct LocalInterface {
  std::string name;
  bool up = false;
  bool running = false;
  bool loopback = false;
  bool point_to_point = false;  // a tunnel's link: one peer, no local network behind it
  bool bridge = false;
  bool bridge_has_device_port = false;  // a bridge with a network card among its ports
  std::vector<std::string> addresses;   // numeric, as getnameinfo writes them
};

/// Whether `address` (numeric IPv4 or IPv6) is private (10/8, 172.16/12, 192.168/16, fc00::/7)
/// or IPv4 link-local (169.254/16).
bool is_local_network_address(std::string_view address);

/// The addresses to gather host candidates on: the local-network addresses of the interfaces
/// that are up and running and are neither loopback, nor a point-to-point link, nor a bridge
/// without a network card (a container or VM bridge). Decided by addresses and link kind, never
/// by interface names.
std::vector<std::string> gathering_addresses(const std::vector<LocalInterface>& interfaces);

/// The interfaces of this host (getifaddrs, and /sys/class/net for bridges and their ports).
std::vector<LocalInterface> local_interfaces();

/// Takes a remote candidate ("candidate:…") only when its address is an IP literal or an mDNS
/// candidate name (a UUID followed by ".local"), so no other name is handed to the resolver.
Result<void> check_candidate_address(std::string_view candidate);

}  // namespace quorvin::platform::gstreamer
