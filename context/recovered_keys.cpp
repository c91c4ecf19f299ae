/*
 * Turns 32-byte secrets into sealed text and back. The public functions only choose a kind, device
 * or upload, and hand over to one shared seal and one shared open path. Sealing checks the ids,
 * decodes the base64url secret, protects the bytes under a purpose bound to both ids, and encodes
 * the blob; opening goes the other way. Both directions must build exactly the same bound purpose,
 * or existing blobs stop opening. Bad ids and malformed text are turned away before the protector
 * is called.
 */
#include "context/recovered_keys.hpp"

#include <array>

namespace quorvin::context {
namespace {

constexpr std::size_t secret_size = 32;
// Limits how much text from the page gets decoded: 4096 characters give at most 3072 bytes.
constexpr std::size_t max_sealed_text = 4096;
// The position of a character is its 6-bit value, so the order must agree with the ranges in
// from_base64url.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string to_base64url(std::span<const std::uint8_t> bytes) {
  std::string text;
  std::uint32_t bits = 0;
  int count = 0;
  for (auto byte : bytes) {
    // Old bits run off the top of the 32-bit word harmlessly, since fewer than 6 are still waiting
    // when a byte comes in. Bytes 00 01 02 give the values 0, 0, 4 and 2, which is "AAEC".
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text.push_back(alphabet[(bits >> count) & 63]);
    }
  }
  // The last 2 or 4 bits are filled up with zeros on the right. A 32-byte secret leaves 4: with a
  // last byte of 0x1f they are 1111, giving 60, the character "8", and 43 characters in all.
  if (count > 0) text.push_back(alphabet[(bits << (6 - count)) & 63]);
  return text;
}

// Unpadded base64url only; a text whose unused bits are not zero is refused, so each byte
// string has exactly one text.
std::optional<platform::SecretBytes> from_base64url(std::string_view text) {
  // One character beyond a group of four carries only 6 bits, too few for a byte. Empty text
  // passes and decodes to no bytes, so callers must check the size.
  if (text.size() % 4 == 1) return std::nullopt;
  platform::SecretBytes bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int value = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '-'             ? 62
                : c == '_'             ? 63
                                       : -1;
    if (value < 0) {
      platform::wipe(bytes);
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    // At most 6 bits are left over before a character adds 6 more, so one character completes no
    // more than one byte and no loop is needed.
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  // With 43 characters 2 bits remain. A final "8" is 111100 and passes; a final "9" is 111101 and
  // is refused.
  if ((bits & ((1u << count) - 1)) != 0) {
    platform::wipe(bytes);
    return std::nullopt;
  }
  return bytes;
}

// The purpose and the additional data in one text: the protector authenticates all of it, so
// a blob moved to another account or device does not open. The account's length comes first,
// so no pair of ids can give another pair's text.
std::string bound_purpose(std::string_view purpose, std::string_view user_id, std::string_view device_id) {
  // For "u-1" and "device-a" the text after the zero byte is "3:u-1device-a"; for "u-1d" and
  // "evice-a" it is "4:u-1device-a".
  std::string text(purpose);
  text.push_back('\0');
  text += std::to_string(user_id.size());
  text.push_back(':');
  text += user_id;
  text += device_id;
  return text;
}

// What differs between the kinds of sealed secrets: the purpose, the second id and the texts.
struct SealKind {
  std::string_view purpose;
  std::string_view missing_id;
  std::string_view malformed;
  std::string_view damaged;
};

constexpr SealKind recovered_kind{recovered_key_purpose, "设备标识无效", "恢复的设备密钥格式无效", "恢复的设备密钥已损坏"};
constexpr SealKind upload_kind{upload_key_purpose, "文件标识无效", "上传文件密钥格式无效", "上传文件密钥已损坏"};

Result<void> check_ids(const SealKind& kind, std::string_view user_id, std::string_view second_id) {
  if (user_id.empty()) return make_error("账号无效");
  if (second_id.empty()) return make_error(std::string(kind.missing_id));
  return success();
}

Result<std::string> seal_bound(const SealKind& kind, platform::UserDataProtector& protector, std::string_view user_id,
                               std::string_view second_id, std::string_view secret) {
  if (auto ids = check_ids(kind, user_id, second_id); !ids) return ids.error();
  auto plain = from_base64url(secret);
  // Text can decode well and still have the wrong length: "AAEC" is valid but only 3 bytes, so its
  // bytes are wiped and it counts as malformed too.
  if (!plain || plain->size() != secret_size) {
    if (plain) platform::wipe(*plain);
    return make_error(std::string(kind.malformed));
  }
  auto blob = protector.protect(bound_purpose(kind.purpose, user_id, second_id), *plain);
  // Wiped before the result is looked at, so a failed protect leaves no plaintext here either.
  platform::wipe(*plain);
  if (!blob) return blob.error();
  return to_base64url(*blob);
}

Result<std::optional<std::string>> open_bound(const SealKind& kind, platform::UserDataProtector& protector,
                                              std::string_view user_id, std::string_view second_id,
                                              std::string_view sealed) {
  if (auto ids = check_ids(kind, user_id, second_id); !ids) return ids.error();
  auto blob = sealed.size() <= max_sealed_text ? from_base64url(sealed) : std::nullopt;
  // Overlong text, bad base64url and bytes that are not a protected blob share one error, and none
  // of them reaches the keyring.
  if (!blob || !platform::is_protected_blob(*blob)) return make_error(std::string(kind.damaged));
  auto opened = protector.unprotect(bound_purpose(kind.purpose, user_id, second_id), *blob);
  if (!opened) {
    // As for the identity key: only a store holding another key proves the blob lost.
    auto other = protector.holds_other_key(*blob);
    // Both parts are needed: the question was answered, and the answer was yes. If the store could
    // not answer, or holds the right key but the ids differ, the first error is returned and the
    // blob is not reported as lost.
    if (other && *other) return std::optional<std::string>();
    return opened.error();
  }
  // The blob was authentic but does not hold a secret of the expected size, so it is reported as
  // damaged and not passed on.
  if (opened->size() != secret_size) {
    platform::wipe(*opened);
    return make_error(std::string(kind.damaged));
  }
  auto text = to_base64url(*opened);
  platform::wipe(*opened);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::string> seal_recovered_key(platform::UserDataProtector& protector, std::string_view user_id,
                                       std::string_view device_id, std::string_view secret) {
  return seal_bound(recovered_kind, protector, user_id, device_id, secret);
}

Result<std::optional<std::string>> open_recovered_key(platform::UserDataProtector& protector,
                                                      std::string_view user_id, std::string_view device_id,
                                                      std::string_view sealed) {
  return open_bound(recovered_kind, protector, user_id, device_id, sealed);
}

Result<std::string> seal_upload_key(platform::UserDataProtector& protector, std::string_view user_id,
                                    std::string_view file_id, std::string_view secret) {
  return seal_bound(upload_kind, protector, user_id, file_id, secret);
}

Result<std::optional<std::string>> open_upload_key(platform::UserDataProtector& protector, std::string_view user_id,
                                                   std::string_view file_id, std::string_view sealed) {
  return open_bound(upload_kind, protector, user_id, file_id, sealed);
}

}  // namespace quorvin::context
