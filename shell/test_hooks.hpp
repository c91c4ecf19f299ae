#pragma once
// Switches that only test-hook builds honour.

#include <optional>
#include <string>
#include <string_view>

namespace quorvin::shell {

/// The normalised address of a private service for QUORVIN_TEST_SERVICE_URL: an http or https
/// URL whose host is the loopback interface; nullopt for anything else.
std::optional<std::string> loopback_service_url(std::string_view text);

}  // namespace quorvin::shell
