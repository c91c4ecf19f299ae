#pragma once
// Switches that only test-hook builds honour.

#include <optional>
#include <string>
#include <string_view>

namespace quorvin::shell {

/// The normalised address of a private service for QUORVIN_TEST_SERVICE_URL: an http or https
/// URL whose host is the loopback interface; nullopt for anything else.
std::optional<std::string> loopback_service_url(std::string_view text);

/// The origin of a private update server for QUORVIN_TEST_UPDATE_ORIGIN: an https origin on
/// the loopback interface (no path, no user info); nullopt for anything else.
std::optional<std::string> loopback_update_origin(std::string_view text);

}  // namespace quorvin::shell
