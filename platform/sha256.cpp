/*
 * Computes SHA-256 through libcrypto functions that are looked up at run time, and formats bytes
 * as hexadecimal. Constructing a hash loads the library and throws when that fails; update() then
 * feeds the context and finalize() reads the digest.
 */
#include "platform/sha256.hpp"

#include <stdexcept>

#include "platform/libcrypto.hpp"

namespace quorvin::platform {

namespace {

const CryptoApi& checked_libcrypto() {
  const auto& api = load_crypto_api();
  if (!api) throw std::runtime_error("SHA-256 unavailable: " + api.message());
  return *api;
}

}  // namespace

struct Sha256::Context {
  // This member must stay ahead of ctx, whose initializer already uses it.
  const CryptoApi& crypto = checked_libcrypto();
  EVP_MD_CTX* ctx = crypto.md_ctx_new();
  ~Context() { crypto.md_ctx_free(ctx); }
  void start() {
    if (!ctx || crypto.digest_init(ctx, crypto.sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
  }
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) { m_context->start(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) m_context->crypto.digest_update(m_context->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) m_context->crypto.digest_update(m_context->ctx, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256::finalize() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  m_context->crypto.digest_final(m_context->ctx, digest.data(), &length);
  // Starting again at once lets the same object hash a new message after finalize().
  m_context->start();
  return digest;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // The high half comes first: 0xBA gives "b", then "a".
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0xF]);
  }
  return text;
}

}  // namespace quorvin::platform
