/*
 * Parses the fingerprints of a session description and checks a PEM certificate against them.
 * parse_dtls_fingerprint accepts a value only when its hash is in the table and its digest has
 * that hash's length. certificate_matches later re-encodes the certificate as DER and hashes it
 * once per expected fingerprint, through libcrypto functions loaded at run time.
 */
#include "platform/gstreamer/dtls_fingerprint.hpp"

#include <algorithm>
#include <cctype>

#include "platform/libcrypto.hpp"

namespace quorvin::platform::gstreamer {
namespace {

struct Hash {
  const char* name;
  std::size_t size;
};
// Digest sizes in bytes. A hash added here needs its branch in digest_of too, or its fingerprints
// would parse and then never match.
constexpr Hash supported_hashes[] = {{"sha-256", 32}, {"sha-384", 48}, {"sha-512", 64}};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const EVP_MD* digest_of(const CryptoApi& crypto, std::string_view hash) {
  if (hash == "sha-256") return crypto.sha256();
  if (hash == "sha-384") return crypto.sha384();
  if (hash == "sha-512") return crypto.sha512();
  return nullptr;
}

}  // namespace

Result<DtlsFingerprint> parse_dtls_fingerprint(std::string_view value) {
  auto space = value.find(' ');
  if (space == std::string_view::npos) return make_error("OperationError: the DTLS fingerprint is malformed");
  std::string hash(value.substr(0, space));
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  auto known = std::find_if(std::begin(supported_hashes), std::end(supported_hashes),
                            [&](const Hash& h) { return hash == h.name; });
  if (known == std::end(supported_hashes))
    return make_error("OperationError: the DTLS fingerprint's hash is not supported (sha-256, sha-384 or sha-512)");
  std::string_view hex = value.substr(space + 1);
  // The name is stored in lower case because digest_of compares it exactly.
  DtlsFingerprint fingerprint{hash, {}};
  // "AB:CD:…:EF": two hex digits per byte, one ':' between bytes.
  for (std::size_t at = 0; at < hex.size(); at += 3) {
    int high = at + 1 < hex.size() ? hex_value(hex[at]) : -1;
    int low = at + 1 < hex.size() ? hex_value(hex[at + 1]) : -1;
    bool separated = at + 2 == hex.size() || hex[at + 2] == ':';
    // Each step takes three characters. "AB:CD" reads AB at 0 and CD at 3, where the text ends
    // after the pair. "AB:" is refused because at + 3 equals the size, a trailing colon; "A" fails
    // for lack of a second digit.
    if (high < 0 || low < 0 || !separated || at + 3 == hex.size())
      return make_error("OperationError: the DTLS fingerprint is malformed");
    fingerprint.digest.push_back(std::uint8_t(high * 16 + low));
  }
  if (fingerprint.digest.size() != known->size)
    return make_error("OperationError: the DTLS fingerprint does not have its hash's length");
  return fingerprint;
}

Result<bool> certificate_matches(std::string_view pem, const std::vector<DtlsFingerprint>& expected) {
  const auto& loaded = load_crypto_api();
  if (!loaded) return loaded.error();
  const CryptoApi& crypto = *loaded;
  BIO* bio = crypto.bio_new_mem_buf(pem.data(), int(pem.size()));
  if (!bio) return make_error("out of memory");
  X509* certificate = crypto.pem_read_bio_x509(bio, nullptr, nullptr, nullptr);
  // Freed before the result is tested, so both outcomes release it.
  crypto.bio_free(bio);
  if (!certificate) return make_error("the peer's certificate does not parse");
  // The first call only measures; the second writes and moves `out` forward, so the bytes are read
  // from `der` afterwards.
  int size = crypto.i2d_x509(certificate, nullptr);
  std::vector<unsigned char> der(size > 0 ? std::size_t(size) : 0);
  unsigned char* out = der.data();
  if (size <= 0 || crypto.i2d_x509(certificate, &out) != size) {
    crypto.x509_free(certificate);
    return make_error("the peer's certificate does not encode");
  }
  crypto.x509_free(certificate);
  // An empty list counts as no match, since the loop below would otherwise accept any certificate.
  if (expected.empty()) return false;
  for (const auto& fingerprint : expected) {
    const EVP_MD* md = digest_of(crypto, fingerprint.hash);
    if (!md) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (crypto.digest(der.data(), der.size(), digest, &length, md, nullptr) != 1)
      return make_error("the peer's certificate could not be hashed");
    // The length is compared first so that std::equal cannot read past the expected digest.
    if (length != fingerprint.digest.size() || !std::equal(digest, digest + length, fingerprint.digest.begin()))
      return false;
  }
  return true;
}

}  // namespace quorvin::platform::gstreamer
