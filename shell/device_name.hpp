#pragma once
// A readable name of this computer for the sign-in: "<system> (<host>)".

#include <functional>
#include <optional>
#include <string>

namespace quorvin::shell {

/// Where the host name comes from; replaced in tests.
struct HostNameSources {
  /// An environment variable's raw value, nullopt when unset.
  std::function<std::optional<std::string>(const char* name)> env;
  /// The kernel's host name (gethostname(2)), nullopt when it cannot be read.
  std::function<std::optional<std::string>()> system_host_name;
};

HostNameSources process_host_name_sources();

/// COMPUTERNAME, then HOSTNAME, then the system host name: the first that is valid UTF-8 and
/// not blank, trimmed of white space; else "未知主机". Evaluated afresh on every call.
std::string device_host_name(const HostNameSources& sources = process_host_name_sources());

/// The reply of `get_device_name`, e.g. "Linux (office-pc)".
std::string get_device_name(const HostNameSources& sources = process_host_name_sources());

}  // namespace quorvin::shell
