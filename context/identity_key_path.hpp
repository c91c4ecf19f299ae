#pragma once

#include <filesystem>

namespace quorvin::context {

/// Managed state: the path of the identity-key file in the application-data directory.
struct IdentityKeyPath {
  std::filesystem::path path;
};

}  // namespace quorvin::context
