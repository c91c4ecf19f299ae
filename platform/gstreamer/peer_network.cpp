/*
 * Two separate filters on addresses. For the outgoing side, local_interfaces reads the host's
 * links into records and gathering_addresses reduces those to a list without duplicates, in the
 * order the system reported them. For the incoming side, check_candidate_address cuts one field
 * out of a candidate line and judges it by its spelling alone, resolving nothing. No state is kept
 * between calls.
 */
#include "platform/gstreamer/peer_network.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace quorvin::platform::gstreamer {
namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// 8-4-4-4-12 hex digits, as browsers name their mDNS host candidates.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each dash follows a digit group: 8, then 8+1+4 = 13, 18 and 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool is_ip_literal(const std::string& text) {
  unsigned char parsed[16];
  return inet_pton(AF_INET, text.c_str(), parsed) == 1 || inet_pton(AF_INET6, text.c_str(), parsed) == 1;
}

}  // namespace

bool is_local_network_address(std::string_view address) {
  // A link-local IPv6 address can carry a zone ("fe80::1c%wlp2s0"), which inet_pton refuses.
  // Without a '%', find gives npos and the whole text is kept.
  std::string text(address.substr(0, address.find('%')));
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    // The bytes are in network order, so bytes[0] is the first number written. The mask covers
    // 172.16 to 172.31: 31 & 0xf0 is 16, while 32 & 0xf0 is 32 and fails.
    return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xf0) == 16) || (bytes[0] == 192 && bytes[1] == 168) ||
           (bytes[0] == 169 && bytes[1] == 254);
  }
  // Clearing the lowest bit lets fc and fd both match; fe80:: gives 0xfe and is refused.
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return (bytes[0] & 0xfe) == 0xfc;
  return false;
}

std::vector<std::string> gathering_addresses(const std::vector<LocalInterface>& interfaces) {
  std::vector<std::string> chosen;
  for (const auto& link : interfaces) {
    if (!link.up || !link.running || link.loopback || link.point_to_point) continue;
    if (link.bridge && !link.bridge_has_device_port) continue;
    for (const auto& address : link.addresses)
      if (is_local_network_address(address) && std::find(chosen.begin(), chosen.end(), address) == chosen.end())
        chosen.push_back(address);
  }
  return chosen;
}

std::vector<LocalInterface> local_interfaces() {
  std::map<std::string, LocalInterface> found;
  std::vector<std::string> order;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // The list has an entry per address, so one interface name can come up several times. The map
  // merges them, and `order` keeps the first-seen sequence that the map's sorting would lose.
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name) continue;
    auto [at, added] = found.try_emplace(entry->ifa_name);
    auto& link = at->second;
    if (added) {
      order.push_back(entry->ifa_name);
      link.name = entry->ifa_name;
      link.up = entry->ifa_flags & IFF_UP;
      link.running = entry->ifa_flags & IFF_RUNNING;
      link.loopback = entry->ifa_flags & IFF_LOOPBACK;
      link.point_to_point = entry->ifa_flags & IFF_POINTOPOINT;
    }
    // Entries without an IP address still created their link above, so such an interface is listed
    // with no addresses.
    if (!entry->ifa_addr || (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6)) continue;
    char host[NI_MAXHOST];
    socklen_t size = entry->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (getnameinfo(entry->ifa_addr, size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
      link.addresses.emplace_back(host);
  }
  freeifaddrs(list);
  namespace fs = std::filesystem;
  const fs::path sys("/sys/class/net");
  std::vector<LocalInterface> interfaces;
  for (const auto& name : order) {
    auto& link = found[name];
    std::error_code error;
    // The error_code overloads report a missing path as false instead of throwing; an ordinary
    // card has no "bridge" folder.
    link.bridge = fs::is_directory(sys / name / "bridge", error);
    if (link.bridge) {
      for (const auto& port : fs::directory_iterator(sys / name / "brif", error))
        if (fs::exists(sys / port.path().filename() / "device", error)) link.bridge_has_device_port = true;
    }
    // Each name is in `order` once, so the moved-from map entry is not read again.
    interfaces.push_back(std::move(link));
  }
  return interfaces;
}

Result<void> check_candidate_address(std::string_view candidate) {
  // "candidate:<foundation> <component> <transport> <priority> <address> <port> typ …"
  std::string_view rest = candidate;
  std::string_view address;
  for (int field = 0; field < 5; ++field) {
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find(' ');
    address = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // Only the fifth field may survive: a line that ends after four leaves the address empty, and
    // it is refused below.
    if (field < 4) address = {};
  }
  std::string text(address);
  if (is_ip_literal(text)) return {};
  constexpr std::string_view suffix = ".local";
  if (text.size() > suffix.size()) {
    std::string tail = text.substr(text.size() - suffix.size());
    // Only the suffix needs lower-casing, as is_uuid takes hex digits in either case.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (tail == suffix && is_uuid(std::string_view(text).substr(0, text.size() - suffix.size()))) return {};
  }
  return make_error("OperationError: a candidate's address must be an IP address or an mDNS candidate name");
}

}  // namespace quorvin::platform::gstreamer
