#pragma once
// SHA-256 through OpenSSL's EVP interface, fed piece by piece.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorvin::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  /// `sha256_update`.
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  /// `sha256_finalize`: the digest; the object then starts over.
  std::array<std::uint8_t, 32> finalize();

 private:
  struct Context;
  std::unique_ptr<Context> m_context;
};

/// `hex_lower`.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace quorvin::platform
