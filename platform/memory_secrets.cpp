/*
 * Keeps secrets in a map and wraps data in a simple checkable blob, so that callers can run
 * without a keyring. In the store, get, set and remove ask fault_error first, so an injected fault
 * leaves the entries untouched. put and peek share the same mutex but skip both the fault and the
 * call count, which lets a test arrange or inspect entries while a fault is active. The protector
 * takes no lock.
 */
#include "platform/memory_secrets.hpp"

#include <numeric>

namespace quorvin::platform {
namespace {

// A pair keeps the two texts apart: ("ab", "c") and ("a", "bc") are different entries, which
// joined text would merge.
std::pair<std::string, std::string> entry_key(std::string_view service, std::string_view user) {
  return {std::string(service), std::string(user)};
}

// Only the low byte of the sum is kept: 200 + 100 = 300 gives 44.
std::uint8_t checksum(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

}  // namespace

// The caller must already hold m_mutex; locking it again here would deadlock. The call is counted
// before the fault is looked at, so failed calls count too.
std::optional<Error> MemoryCredentialStore::fault_error() {
  ++m_calls;
  switch (m_fault) {
    case SecretFault::none:
      return std::nullopt;
    case SecretFault::no_service:
      return secure_storage_no_access("The name org.freedesktop.secrets was not provided by any .service files");
    case SecretFault::locked:
      return secure_storage_no_access("the keyring is locked");
    case SecretFault::prompt_dismissed:
      return secure_storage_no_access("the unlock prompt was dismissed");
    case SecretFault::failure:
      return secure_storage_failure("injected failure");
  }
  return std::nullopt;
}

Result<std::optional<SecretBytes>> MemoryCredentialStore::get(std::string_view service, std::string_view user) {
  std::lock_guard lock(m_mutex);
  if (auto error = fault_error()) return *error;
  auto it = m_entries.find(entry_key(service, user));
  // A missing entry is a success holding an empty optional, which callers can tell from a fault.
  if (it == m_entries.end()) return std::optional<SecretBytes>();
  return std::optional<SecretBytes>(it->second);
}

Result<void> MemoryCredentialStore::set(std::string_view service, std::string_view user,
                                        std::span<const std::uint8_t> secret) {
  std::lock_guard lock(m_mutex);
  if (auto error = fault_error()) return *error;
  m_entries[entry_key(service, user)] = SecretBytes(secret.begin(), secret.end());
  return success();
}

Result<bool> MemoryCredentialStore::remove(std::string_view service, std::string_view user) {
  std::lock_guard lock(m_mutex);
  if (auto error = fault_error()) return *error;
  return m_entries.erase(entry_key(service, user)) > 0;
}

void MemoryCredentialStore::set_fault(SecretFault fault) {
  std::lock_guard lock(m_mutex);
  m_fault = fault;
}

void MemoryCredentialStore::put(std::string_view service, std::string_view user, SecretBytes secret) {
  std::lock_guard lock(m_mutex);
  m_entries[entry_key(service, user)] = std::move(secret);
}

std::optional<SecretBytes> MemoryCredentialStore::peek(std::string_view service, std::string_view user) const {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(entry_key(service, user));
  if (it == m_entries.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryCredentialStore::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

Result<SecretBytes> FakeProtector::protect(std::string_view purpose, std::span<const std::uint8_t> plain) {
  if (m_protect_error) return make_error(*m_protect_error);
  SecretBytes blob(protected_blob_magic.begin(), protected_blob_magic.end());
  blob.push_back(static_cast<std::uint8_t>(purpose.size()));
  blob.insert(blob.end(), purpose.begin(), purpose.end());
  for (auto byte : plain) blob.push_back(byte ^ 0x5A);
  // The sum is computed before the byte is appended, so it doesn't include itself.
  blob.push_back(checksum(blob));
  return blob;
}

Result<SecretBytes> FakeProtector::unprotect(std::string_view purpose, std::span<const std::uint8_t> blob) {
  if (m_unprotect_error) return make_error(*m_unprotect_error);
  if (m_key_lost) return make_error("钥匙环中没有数据保护密钥");
  // Offset of the first data byte: the magic, one length byte, then the purpose.
  const auto head = protected_blob_magic.size() + 1 + purpose.size();
  // The size test must precede the indexing and back(). The extra 1 is the checksum byte, so a
  // blob with no data bytes is still valid.
  if (!is_protected_blob(blob) || blob.size() < head + 1 || blob[protected_blob_magic.size()] != purpose.size() ||
      checksum(blob.first(blob.size() - 1)) != blob.back() ||
      std::string_view(reinterpret_cast<const char*>(blob.data()) + head - purpose.size(), purpose.size()) != purpose)
    return make_error("fake blob damaged");
  SecretBytes plain;
  // The same XOR undoes protect: 0x01 was stored as 0x5B and comes back as 0x01.
  for (auto byte : blob.subspan(head, blob.size() - head - 1)) plain.push_back(byte ^ 0x5A);
  return plain;
}

// The blob isn't examined; the answer depends only on the injected state.
Result<bool> FakeProtector::holds_other_key(std::span<const std::uint8_t>) {
  if (m_unprotect_error) return make_error(*m_unprotect_error);
  return m_key_lost;
}

}  // namespace quorvin::platform
