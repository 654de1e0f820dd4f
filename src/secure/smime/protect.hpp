#pragma once
// Outgoing S/MIME: the message's entity signed (a detached CMS signature in
// multipart/signed) and/or encrypted (CMS EnvelopedData in
// application/pkcs7-mime) and put back under the message's own headers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secure/crypto/bytes.hpp"
#include "secure/crypto/crypto_error.hpp"
#include "secure/smime/own_cert.hpp"
#include "util/result.hpp"

namespace secure::smime {

// The DER IssuerAndSerialNumber of a certificate; the parser's failure
// when it does not read.
secure::crypto::Result<secure::crypto::Bytes> issuer_and_serial_of(secure::crypto::ByteView cert);

// The multipart/signed entity around `entity` (which stands unchanged as its
// first part): SHA-256 digest, signed attributes contentType, signingTime
// (UTCTime, so 1950 to 2049 only) and messageDigest, RSA PKCS#1 v1.5 by the
// signer's key, the signer's certificate and chain sorted, no CRLs.
secure::crypto::Result<std::string> sign_entity(std::string_view entity, const OwnCert& signer,
                                                std::optional<std::int64_t> signing_time);

// The application/pkcs7-mime entity holding `entity` encrypted with
// AES-256-CBC under a fresh key, the key wrapped (RSA PKCS#1 v1.5) to each
// certificate. The content key and the padded RSA input are wiped.
secure::crypto::Result<std::string> encrypt_entity(std::string_view entity,
                                                   std::span<const secure::crypto::Bytes> recipients);

// Splits the message, signs its entity when a signer is given, encrypts the
// result when recipients are given (an empty list fails) and joins the
// outer headers, the extra header lines and the entity. Failures as their
// German text.
util::Result<std::string> smime_sign_encrypt(std::string_view message, const OwnCert* signer,
                                             const std::vector<secure::crypto::Bytes>* recipients,
                                             std::optional<std::int64_t> signing_time,
                                             std::optional<std::string_view> extra_headers);

}  // namespace secure::smime
