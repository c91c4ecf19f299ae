/*
 * Encrypts and decrypts small blobs with AES-256-GCM under one master key kept in a credential
 * store. Both protect and unprotect first make sure that libcrypto is loaded, then take a copy of
 * the key from master_key, which caches it under a mutex, and wipe that copy when done. The header
 * carries an id derived from the key, so unprotect can tell a replaced key from damaged data and
 * reload the key once. The header and the purpose are authenticated together with the ciphertext.
 */
#include "platform/libsecret/user_data_protector.hpp"

#include <algorithm>
#include <cstring>

#include "platform/libcrypto.hpp"

namespace quorvin::platform {
namespace {

using KeyId = std::array<std::uint8_t, AesGcmUserDataProtector::key_id_size>;

// Frees the context on every return path. The allocation may fail and leave ctx null, so users
// test it before the first cipher call; copying is disabled because two owners would free it
// twice.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = libcrypto().cipher_ctx_new();
  ~CipherContext() { libcrypto().cipher_ctx_free(ctx); }
  CipherContext() = default;
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
};

// The id is the first 8 bytes of SHA-256 over the label followed by the key. It names the key in
// the blob header without showing the key, and the label keeps the value apart from a plain hash
// of the key.
KeyId key_id_of(std::span<const std::uint8_t> key) {
  static constexpr std::string_view label = "quorvin user-data key id";
  SecretBytes input(label.begin(), label.end());
  input.insert(input.end(), key.begin(), key.end());
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  libcrypto().sha256_oneshot(input.data(), input.size(), digest.data());
  // The buffer holds a copy of the key.
  wipe(input);
  KeyId id{};
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

// Joins the two parts without a separator; this stays unambiguous because the header has a fixed
// length of 25 bytes.
SecretBytes additional_data(std::span<const std::uint8_t> header, std::string_view purpose) {
  SecretBytes aad(header.begin(), header.end());
  aad.insert(aad.end(), purpose.begin(), purpose.end());
  return aad;
}

Error crypto_error(std::string_view what) { return make_error("数据保护失败：" + std::string(what)); }

}  // namespace

AesGcmUserDataProtector::AesGcmUserDataProtector(std::shared_ptr<CredentialStore> store, std::string service,
                                                 std::string key_user)
    : m_store(std::move(store)), m_service(std::move(service)), m_key_user(std::move(key_user)) {}

AesGcmUserDataProtector::~AesGcmUserDataProtector() {
  if (m_key) wipe(*m_key);
}

// Returns a copy that the caller must wipe. The mutex is held across the store calls as well, so
// two threads that protect for the first time cannot both create a key. A failed reload leaves the
// cached key as it was.
Result<AesGcmUserDataProtector::Key> AesGcmUserDataProtector::master_key(bool create, bool reload) {
  std::lock_guard lock(m_mutex);
  if (m_key && !reload) return *m_key;

  // Checks a stored entry, caches it and wipes the raw bytes. It changes m_key and therefore runs
  // only while the mutex is held.
  auto take = [this](Result<std::optional<SecretBytes>> stored) -> Result<Key> {
    if (!stored) return stored.error();
    if (!stored->has_value()) return make_error("钥匙环中没有数据保护密钥");
    auto& bytes = **stored;
    if (bytes.size() != Key{}.size()) {
      wipe(bytes);
      return make_error("钥匙环中的数据保护密钥已损坏");
    }
    Key key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    wipe(bytes);
    if (m_key) wipe(*m_key);
    m_key = key;
    return key;
  };

  auto stored = m_store->get(m_service, m_key_user);
  if (!stored) return stored.error();
  // An existing entry is used or refused but never replaced, even with create; a missing one
  // without create becomes the error from take.
  if (stored->has_value() || !create) return take(std::move(stored));

  Key fresh{};
  if (libcrypto().rand_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return crypto_error("无法生成随机密钥");
  auto saved = m_store->set(m_service, m_key_user, fresh);
  wipe(fresh);
  if (!saved) return saved.error();
  // Read it back: the key is only usable once the store has kept it, and if another process
  // created one at the same moment, the stored one wins.
  return take(m_store->get(m_service, m_key_user));
}

// The blob is written in place: magic at 0, version at 4, key id at 5, nonce at 13, ciphertext at
// 25 and the tag after it.
Result<SecretBytes> AesGcmUserDataProtector::protect(std::string_view purpose, std::span<const std::uint8_t> plain) {
  if (const auto& api = load_crypto_api(); !api) return crypto_error(api.message());
  auto key = master_key(true, false);
  if (!key) return key.error();

  SecretBytes blob(header_size + plain.size() + tag_size);
  auto* out = blob.data();
  std::copy(protected_blob_magic.begin(), protected_blob_magic.end(), out);
  out[protected_blob_magic.size()] = blob_version;
  auto id = key_id_of(*key);
  std::copy(id.begin(), id.end(), out + protected_blob_magic.size() + 1);
  auto* nonce = out + header_size - nonce_size;
  // Each blob needs a fresh nonce, since repeating one under the same key breaks GCM.
  if (libcrypto().rand_bytes(nonce, static_cast<int>(nonce_size)) != 1) {
    wipe(*key);
    return crypto_error("无法生成随机数");
  }
  // Built only now that the header is complete, because later changes to it would make the blob
  // impossible to open.
  auto aad = additional_data(std::span(blob).first(header_size), purpose);

  CipherContext cipher;
  int length = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce set. The update without an output buffer feeds the additional data. GCM output is as
  // long as its input, so the final step adds no bytes, and the tag can be read only after it.
  bool done =
      cipher.ctx && libcrypto().encrypt_init(cipher.ctx, libcrypto().aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      libcrypto().cipher_ctx_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
      libcrypto().encrypt_init(cipher.ctx, nullptr, nullptr, key->data(), nonce) == 1 &&
      libcrypto().encrypt_update(cipher.ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
      libcrypto().encrypt_update(cipher.ctx, out + header_size, &length, plain.data(), static_cast<int>(plain.size())) == 1 &&
      libcrypto().encrypt_final(cipher.ctx, out + header_size + length, &length) == 1 &&
      libcrypto().cipher_ctx_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, tag_size, out + header_size + plain.size()) == 1;
  wipe(*key);
  if (!done) {
    wipe(blob);
    return crypto_error("加密失败");
  }
  return blob;
}

Result<SecretBytes> AesGcmUserDataProtector::unprotect(std::string_view purpose, std::span<const std::uint8_t> blob) {
  if (const auto& api = load_crypto_api(); !api) return crypto_error(api.message());
  // A blob needs at least 25 + 16 = 41 bytes; this keeps the subtraction for cipher_size below
  // from wrapping around.
  if (!is_protected_blob(blob) || blob.size() < header_size + tag_size)
    return make_error("受保护数据已损坏：长度或格式无效");
  if (blob[protected_blob_magic.size()] != blob_version) return make_error("受保护数据的格式版本不受支持");
  auto id_bytes = blob.subspan(protected_blob_magic.size() + 1, key_id_size);

  auto key = master_key(false, false);
  if (key && !std::equal(id_bytes.begin(), id_bytes.end(), key_id_of(*key).begin())) {
    // The key in the store may have been replaced since it was cached.
    wipe(*key);
    // Reads the store once more, past the cache. An error from this read replaces the result and
    // is returned below.
    key = master_key(false, true);
  }
  if (!key) return key.error();
  if (!std::equal(id_bytes.begin(), id_bytes.end(), key_id_of(*key).begin())) {
    wipe(*key);
    return make_error("受保护数据是用另一把数据保护密钥加密的，无法解密");
  }

  const auto* nonce = blob.data() + header_size - nonce_size;
  // For a blob of 51 bytes this is 51 - 25 - 16 = 10.
  const auto cipher_size = blob.size() - header_size - tag_size;
  auto aad = additional_data(blob.first(header_size), purpose);
  // Copied because the control call takes a pointer to non-const data and the blob is read-only.
  std::array<std::uint8_t, tag_size> tag{};
  std::copy_n(blob.data() + header_size + cipher_size, tag_size, tag.begin());

  SecretBytes plain(cipher_size);
  CipherContext cipher;
  int length = 0;
  // The tag has to be set before the final step, which compares it; until that succeeds the
  // decrypted bytes are unverified.
  bool done = cipher.ctx && libcrypto().decrypt_init(cipher.ctx, libcrypto().aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              libcrypto().cipher_ctx_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
              libcrypto().decrypt_init(cipher.ctx, nullptr, nullptr, key->data(), nonce) == 1 &&
              libcrypto().decrypt_update(cipher.ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
              libcrypto().decrypt_update(cipher.ctx, plain.data(), &length, blob.data() + header_size,
                                static_cast<int>(cipher_size)) == 1 &&
              libcrypto().cipher_ctx_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) == 1 &&
              libcrypto().decrypt_final(cipher.ctx, plain.data() + length, &length) == 1;
  wipe(*key);
  if (!done) {
    // The buffer may already hold decrypted but unverified bytes, which must not reach the caller.
    wipe(plain);
    return make_error("受保护数据已损坏或无法解密");
  }
  return plain;
}

// Reads the store directly and leaves the cached key alone. False does not mean that the blob can
// be opened: a missing key or one of the wrong size also gives false. The header alone is enough,
// so 25 bytes suffice.
Result<bool> AesGcmUserDataProtector::holds_other_key(std::span<const std::uint8_t> blob) {
  if (const auto& api = load_crypto_api(); !api) return crypto_error(api.message());
  if (!is_protected_blob(blob) || blob.size() < header_size) return make_error("受保护数据已损坏：长度或格式无效");
  auto id_bytes = blob.subspan(protected_blob_magic.size() + 1, key_id_size);
  auto stored = m_store->get(m_service, m_key_user);
  if (!stored) return stored.error();
  if (!stored->has_value()) return false;
  auto& bytes = **stored;
  bool other = bytes.size() == Key{}.size() && !std::ranges::equal(id_bytes, key_id_of(bytes));
  wipe(bytes);
  return other;
}

}  // namespace quorvin::platform
