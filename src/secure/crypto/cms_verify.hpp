// Verification of detached CMS signatures (SignedData without content).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "secure/crypto/bytes.hpp"
#include "secure/crypto/cms_structures.hpp"
#include "secure/crypto/crypto_error.hpp"
#include "secure/crypto/der.hpp"

namespace secure::crypto {

struct VerifiedSignature {
  Bytes signer_certificate;                  // DER of the certificate that matched the signer
  std::vector<Bytes> certificates;           // every plain certificate of the set, in set order
  std::optional<std::int64_t> signing_time;  // Unix seconds from the signingTime attribute
};

// The signer identifier of a SignerInfo: issuer and serial, or a subject key identifier.
struct SignerIdentifier {
  std::optional<cms::IssuerAndSerial> issuer_and_serial;
  ByteView subject_key_identifier;
};

struct SignerInfo {
  SignerIdentifier signer;
  der::AlgorithmIdentifier digest_algorithm;
  std::optional<der::Tlv> signed_attributes;  // the [0] element as received
  der::AlgorithmIdentifier signature_algorithm;
  ByteView signature;
};

// One entry of the certificate set: a plain certificate, or another choice.
struct CertificateChoice {
  std::optional<cms::Certificate> certificate;
};

// The signer is looked up among the signature's own certificates, then
// among `known` (DER certificates the caller holds, for a signature sent
// without them); by issuer and serial or by subject key identifier. A signer
// not found, or one whose key or algorithm this verifier cannot check, fails
// as unsupported: such a signature is not checkable, not broken.
Result<VerifiedSignature> verify_detached_signature(ByteView signature, ByteView content,
                                                    std::span<const Bytes> known = {});

// First plain certificate whose issuer and serial match the signer identifier.
std::optional<cms::Certificate> find_signer_certificate(const std::vector<CertificateChoice>& certificates,
                                                        const SignerIdentifier& signer);

// Digest of `data` with the algorithm named by `oid` (SHA-1, SHA-256, SHA-384, SHA-512).
Result<Bytes> digest_by_oid(ByteView oid, ByteView data);

// Checks the SignerInfo's signature value over `digest` with the signer's RSA or EC key.
Result<void> verify_signer_info(EVP_PKEY* public_key, const SignerInfo& signer_info, ByteView digest_oid,
                                ByteView digest);

}  // namespace secure::crypto
