#pragma once
// The DTLS certificate fingerprints of a session description ("a=fingerprint:sha-256 AB:CD:…")
// and their check against the certificate the handshake presented. webrtcbin reads neither:
// without this check any host on the path could terminate DTLS with its own certificate.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace quorvin::platform::gstreamer {

struct DtlsFingerprint {
  std::string hash;  // "sha-256", "sha-384" or "sha-512", lower case
  std::vector<std::uint8_t> digest;
};

/// One attribute value, "<hash> <hex pairs joined by ':'>". Only the SHA-2 hashes above are
/// taken (SHA-1 and MD5 are refused); the digest must have the hash's length.
Result<DtlsFingerprint> parse_dtls_fingerprint(std::string_view value);

/// Whether the PEM certificate's DER bytes hash to every one of `expected`; an error when the
/// text holds no certificate or libcrypto is missing.
Result<bool> certificate_matches(std::string_view pem, const std::vector<DtlsFingerprint>& expected);

}  // namespace quorvin::platform::gstreamer
