#pragma once
// The desktop's default handler for a web address (gtk_opener.cpp).

#include <optional>
#include <string>

#include "platform/opener.hpp"

namespace quorvin::platform::gtk {

/// Starts the handler registered for the address's scheme; blocks until it was started or
/// refused.
std::optional<OpenUrlFailure> launch_default_for_uri(const std::string& url);

}  // namespace quorvin::platform::gtk
