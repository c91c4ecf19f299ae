#pragma once

#include <filesystem>
#include <memory>

namespace quorvin::platform {
class UserDataProtector;
}

namespace quorvin::context {

/// Managed state: the path of the identity-key file in the application-data directory, and
/// the protector that keeps its content readable only by the current user.
struct IdentityKeyPath {
  std::filesystem::path path;
  std::shared_ptr<platform::UserDataProtector> protector;
};

}  // namespace quorvin::context
