// Decryption of CMS EnvelopedData and AuthEnvelopedData with the user's own
// certificate and RSA private key.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "secure/crypto/bytes.hpp"
#include "secure/crypto/cms_structures.hpp"
#include "secure/crypto/crypto_error.hpp"
#include "secure/crypto/der.hpp"

namespace secure::crypto {

// One entry of the recipient infos. Only key transport entries carry fields;
// the other kinds are kept so that walking them stays in order.
struct RecipientInfo {
  bool key_transport = false;
  std::optional<cms::IssuerAndSerial> issuer_and_serial;  // absent for a subject key identifier
  ByteView subject_key_identifier;
  der::AlgorithmIdentifier key_encryption_algorithm;
  ByteView encrypted_key;
};

// EncryptedContentInfo, also the authenticated form of AuthEnvelopedData.
struct EncryptedContentInfo {
  ByteView content_type;
  der::AlgorithmIdentifier algorithm;
  std::optional<ByteView> encrypted_content;
};

// One own certificate (DER) with its private key (PKCS#8 DER of an RSA key).
struct OwnIdentity {
  ByteView certificate;
  ByteView private_key;
};

// Opens `message` (BER or DER ContentInfo) with the first of the own
// identities that a recipient entry names. The message is read once,
// however many identities there are; every identity must be readable.
Result<Bytes> decrypt_enveloped(ByteView message, std::span<const OwnIdentity> identities);

// The content-encryption key from the first entry addressed to `certificate`.
Result<Bytes> unwrap_content_key(const std::vector<RecipientInfo>& recipient_infos, const cms::Certificate& certificate,
                                 EVP_PKEY* private_key);

// AES-128/192/256-CBC or triple DES with PKCS#7 padding.
Result<Bytes> decrypt_cbc_content(const EncryptedContentInfo& info, ByteView key);

// AES-128-GCM or AES-256-GCM with a 12-byte nonce and a 16-byte tag (`mac`).
Result<Bytes> decrypt_gcm_content(const EncryptedContentInfo& info, ByteView mac, ByteView key,
                                  ByteView authenticated_data);

}  // namespace secure::crypto
