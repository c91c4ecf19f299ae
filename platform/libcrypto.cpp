/*
 * Builds the table of libcrypto functions at run time: open the library, bind each pointer by its
 * symbol name, then ask once whether the binding succeeded. The outcome, table or error, is kept
 * for the life of the process and shared by the callers.
 */
#include "platform/libcrypto.hpp"

#include "platform/shared_library.hpp"

namespace quorvin::platform {

const Result<CryptoApi>& load_crypto_api() {
  // A static local is initialised once even when threads race here; the others wait. A failure is
  // kept too, so later calls return the same error without trying again.
  static const Result<CryptoApi> loaded = []() -> Result<CryptoApi> {
    auto library = SharedLibrary::open("libcrypto.so.3");
    if (!library) return library.error();
    CryptoApi api;
    // Each member of CryptoApi needs its line here, since one left out would stay null and crash
    // when called.
    library->bind(api.md_ctx_new, "EVP_MD_CTX_new");
    library->bind(api.md_ctx_free, "EVP_MD_CTX_free");
    library->bind(api.sha256, "EVP_sha256");
    library->bind(api.sha384, "EVP_sha384");
    library->bind(api.sha512, "EVP_sha512");
    library->bind(api.digest, "EVP_Digest");
    library->bind(api.digest_init, "EVP_DigestInit_ex");
    library->bind(api.digest_update, "EVP_DigestUpdate");
    library->bind(api.digest_final, "EVP_DigestFinal_ex");
    library->bind(api.sha256_oneshot, "SHA256");
    library->bind(api.cipher_ctx_new, "EVP_CIPHER_CTX_new");
    library->bind(api.cipher_ctx_free, "EVP_CIPHER_CTX_free");
    library->bind(api.cipher_ctx_ctrl, "EVP_CIPHER_CTX_ctrl");
    library->bind(api.aes_256_gcm, "EVP_aes_256_gcm");
    library->bind(api.encrypt_init, "EVP_EncryptInit_ex");
    library->bind(api.encrypt_update, "EVP_EncryptUpdate");
    library->bind(api.encrypt_final, "EVP_EncryptFinal_ex");
    library->bind(api.decrypt_init, "EVP_DecryptInit_ex");
    library->bind(api.decrypt_update, "EVP_DecryptUpdate");
    library->bind(api.decrypt_final, "EVP_DecryptFinal_ex");
    library->bind(api.rand_bytes, "RAND_bytes");
    library->bind(api.bio_new_mem_buf, "BIO_new_mem_buf");
    library->bind(api.bio_free, "BIO_free");
    library->bind(api.pem_read_bio_x509, "PEM_read_bio_X509");
    library->bind(api.i2d_x509, "i2d_X509");
    library->bind(api.x509_free, "X509_free");
    // Answers for the binds above, whose results are not looked at one by one; on error no table
    // is handed out.
    if (auto bound = library->complete(); !bound) return bound.error();
    return api;
  }();
  return loaded;
}

}  // namespace quorvin::platform
