/*
 * Builds the credential store's error texts, recognises protected blobs by their prefix and zeroes
 * secrets in memory.
 */
#include "platform/secrets.hpp"

#include <string.h>

#include <algorithm>

namespace quorvin::platform {

Error secure_storage_no_access(std::string_view reason) {
  return make_error("Couldn't access platform secure storage: " + std::string(reason));
}

Error secure_storage_failure(std::string_view reason) {
  return make_error("Platform secure storage failure: " + std::string(reason));
}

bool is_protected_blob(std::span<const std::uint8_t> bytes) {
  // The length is tested first because std::equal reads as many bytes as the magic has.
  return bytes.size() >= protected_blob_magic.size() &&
         std::equal(protected_blob_magic.begin(), protected_blob_magic.end(), bytes.begin());
}

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
  // Zeroing comes before clear(), after which size() would be 0.
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace quorvin::platform
