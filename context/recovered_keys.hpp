#pragma once
// Device secrets recovered from key backups, sealed for the page by the user's data
// protector: the page keeps the sealed blobs, the keyring keeps the key that opens them.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/secrets.hpp"

namespace quorvin::context {

inline constexpr std::string_view recovered_key_purpose = "recovered-key";
inline constexpr std::string_view upload_key_purpose = "upload-file-key";

/// Seals a 32-byte secret, given as unpadded base64url, for one account's device; answers the
/// blob as unpadded base64url. A blob opens only for the same account and device id.
Result<std::string> seal_recovered_key(platform::UserDataProtector& protector, std::string_view user_id,
                                       std::string_view device_id, std::string_view secret);

/// The secret (unpadded base64url) of a blob made by `seal_recovered_key` for this account and
/// device. nullopt when the blob can never open: the store holds another key (the page keeps
/// the blob aside). Any other failure, a locked or unreachable store included, is an error.
Result<std::optional<std::string>> open_recovered_key(platform::UserDataProtector& protector,
                                                      std::string_view user_id, std::string_view device_id,
                                                      std::string_view sealed);

/// Seals the 32-byte key of a resumable upload (unpadded base64url) for one account and file,
/// under a purpose of its own: a blob opens only as that account's key of that file.
Result<std::string> seal_upload_key(platform::UserDataProtector& protector, std::string_view user_id,
                                    std::string_view file_id, std::string_view secret);

/// The key of a blob made by `seal_upload_key` for this account and file; nullopt when it can
/// never open (the store holds another key).
Result<std::optional<std::string>> open_upload_key(platform::UserDataProtector& protector, std::string_view user_id,
                                                   std::string_view file_id, std::string_view sealed);

}  // namespace quorvin::context
