/*
 * Picks a host name from an ordered set of candidates, taking the first that passes one shared
 * filter, and wraps it with the system's name. Candidates come through callables, so the order and
 * the filter do not depend on the real process environment.
 */
#include "shell/device_name.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "context/utf8_text.hpp"
#include "platform/paths.hpp"

namespace quorvin::shell {
namespace {

std::optional<std::string> usable(const std::optional<std::string>& raw) {
  if (!raw || context::utf8_error(*raw)) return std::nullopt;
  auto trimmed = context::trim_unicode_white_space(*raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

HostNameSources process_host_name_sources() {
  return {
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
      },
      []() -> std::optional<std::string> {
        // gethostname may leave a truncated name unterminated; the zeroed buffer and a length one
        // short of it keep a NUL at the end.
        char name[HOST_NAME_MAX + 1] = {};
        if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
        return std::string(name);
      },
  };
}

std::string device_host_name(const HostNameSources& sources) {
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto name = usable(sources.env(variable))) return *name;
  }
  if (auto name = usable(sources.system_host_name())) return *name;
  return "未知主机";
}

std::string get_device_name(const HostNameSources& sources) {
  return platform::os_display_name() + " (" + device_host_name(sources) + ")";
}

}  // namespace quorvin::shell
