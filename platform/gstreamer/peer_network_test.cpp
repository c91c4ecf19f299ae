// The choice of local addresses a direct transfer gathers on, and of the remote candidate
// addresses it takes.

#include "platform/gstreamer/peer_network.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvin::platform::gstreamer {
namespace {

// A link that passes every interface check, so a test that changes one flag shows the effect of
// that flag alone.
LocalInterface lan(std::string name, std::vector<std::string> addresses) {
  LocalInterface link;
  link.name = std::move(name);
  link.up = link.running = true;
  link.addresses = std::move(addresses);
  return link;
}

TEST(PeerNetwork, GathersOnlyOnTheLocalNetworksAddresses) {
  auto down = lan("eth1", {"192.168.7.2"});
  // `up` stays true: a link that is up but not running must be enough to leave it out.
  down.running = false;
  auto loopback = lan("lo", {"127.0.0.1", "::1"});
  loopback.loopback = true;
  // Tunnels: one with a private address on a point-to-point link, one with a carrier-grade NAT
  // address on an ordinary-looking link; neither named like a tunnel.
  auto tunnel = lan("uplink", {"10.8.0.2"});
  tunnel.point_to_point = true;
  auto mesh = lan("net7", {"100.101.102.103", "fd7a:115c:a1e0::1"});
  auto container_bridge = lan("br-5d1c", {"172.18.0.1", "fe80::42:1"});
  container_bridge.bridge = true;
  auto lan_bridge = lan("br0", {"192.168.1.20"});
  lan_bridge.bridge = lan_bridge.bridge_has_device_port = true;
  struct Case {
    const char* name;
    std::vector<LocalInterface> interfaces;
    std::vector<std::string> chosen;
  };
  const Case cases[] = {
      {"a card with private IPv4, ULA, link-local and global IPv6: the global and fe80 ones left out",
       {lan("wlp2s0", {"192.168.1.23", "2001:db8:1::23", "fd12:3456::23", "fe80::1c%wlp2s0"})},
       {"192.168.1.23", "fd12:3456::23"}},
      {"each private range, IPv4 link-local",
       {lan("e", {"10.1.2.3", "172.16.0.1", "172.31.255.1", "169.254.10.20"})},
       {"10.1.2.3", "172.16.0.1", "172.31.255.1", "169.254.10.20"}},
      {"public and near-private IPv4",
       {lan("e", {"172.32.0.1", "192.169.0.1", "100.64.0.1", "8.8.8.8", "192.0.2.2"})},
       {}},
      {"down, loopback, a point-to-point tunnel and a CGNAT mesh tunnel",
       {down, loopback, tunnel, mesh},
       {"fd7a:115c:a1e0::1"}},
      {"a bridge without a card is left out, one with a card taken", {container_bridge, lan_bridge}, {"192.168.1.20"}},
      {"an address on two interfaces once", {lan("a", {"10.0.0.5"}), lan("b", {"10.0.0.5"})}, {"10.0.0.5"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(gathering_addresses(c.interfaces), c.chosen) << c.name;
}

TEST(PeerNetwork, ReadsThisHostsInterfacesWithTheirFlags) {
  // This reads the real machine, so it expects only what a Linux host normally has: a loopback
  // named "lo" that is up and holds 127.0.0.1.
  auto interfaces = local_interfaces();
  auto loopback = std::find_if(interfaces.begin(), interfaces.end(), [](const auto& link) { return link.name == "lo"; });
  // ASSERT ends the test here when "lo" is missing; the lines below would otherwise dereference
  // the end iterator.
  ASSERT_NE(loopback, interfaces.end());
  EXPECT_TRUE(loopback->up && loopback->loopback && !loopback->bridge);
  EXPECT_NE(std::find(loopback->addresses.begin(), loopback->addresses.end(), "127.0.0.1"), loopback->addresses.end());
  // Also passes on a host with no local network, where the list is empty.
  for (const auto& address : gathering_addresses(interfaces)) EXPECT_TRUE(is_local_network_address(address)) << address;
}

TEST(PeerNetwork, TakesOnlyIpLiteralsAndMdnsCandidateNames) {
  // Puts the address in the fifth field, with more fields after it, so the cut at both ends is
  // tested.
  auto line = [](std::string address) {
    return "candidate:842163049 1 udp 1677729535 " + address + " 50123 typ host generation 0";
  };
  struct Case {
    std::string candidate;
    bool taken;
  };
  // The refused names each break one rule: a last group of 11 digits, a 'g' or 'x' among the hex
  // digits, or a wrong ending. For ".local.evil" the six characters compared are "l.evil". The
  // line with four fields and the empty one have no address at all.
  const Case cases[] = {
      {line("192.168.1.23"), true},
      {line("fd12:3456::23"), true},
      {line("0f3c2d1e-9a8b-4c7d-8e6f-5a4b3c2d1e0f.local"), true},
      {line("0F3C2D1E-9A8B-4C7D-8E6F-5A4B3C2D1E0F.LOCAL"), true},
      {"candidate:1 1 tcp 1518280447 10.0.0.2 9 typ host tcptype active", true},
      {line("printer.local"), false},
      {line("0f3c2d1e-9a8b-4c7d-8e6f-5a4b3c2d1e0f.example.com"), false},
      {line("0f3c2d1e-9a8b-4c7d-8e6f-5a4b3c2d1e0.local"), false},
      {line("0f3c2d1e-9a8b-4c7d-8e6f-5a4b3c2d1e0g.local"), false},
      {line("xf3c2d1e-9a8b-4c7d-8e6f-5a4b3c2d1e0f.local"), false},
      {line("0f3c2d1e-9a8b-4c7d-8e6f-5a4b3c2d1e0f.local.evil"), false},
      {line("intranet.example.com"), false},
      {line("localhost"), false},
      {"candidate:1 1 udp 1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto taken = check_candidate_address(c.candidate);
    EXPECT_EQ(bool(taken), c.taken) << c.candidate;
    if (!taken) {
      // rfind with position 0 can match only at the start, so this checks the prefix and leaves
      // the rest of the message free to change.
      EXPECT_EQ(taken.message().rfind("OperationError: ", 0), 0u) << taken.message();
    }
  }
}

}  // namespace
}  // namespace quorvin::platform::gstreamer
