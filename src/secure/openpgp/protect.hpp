#pragma once
// Outgoing PGP/MIME: the entity signed (a detached signature in
// multipart/signed) and/or encrypted (multipart/encrypted), with the
// armour written here: lines of 64 characters ending in LF and the CRC-24.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secure/openpgp/stored_key.hpp"
#include "util/result.hpp"

namespace secure::openpgp {

// CRC-24 of RFC 4880 (initial value 0xB704CE, polynomial 0x1864CFB).
std::uint32_t crc24(std::span<const std::uint8_t> bytes);
// "-----BEGIN <type>-----", an empty line, the packets in base64 lines of
// 64, "=" and the checksum, "-----END <type>-----"; every line ends in LF.
std::string armor(std::string_view block_type, std::span<const std::uint8_t> packets);

// The multipart/signed entity around `entity`: a binary document signature
// (SHA-256) by the primary key of the secret key, unlocked with its password.
// Failures are the library's texts.
util::Result<std::string> pgp_mime_sign(std::string_view entity, const StoredKey& signer);

// The multipart/encrypted entity holding `entity` as uncompressed binary
// literal data without a name, AES-256 in an integrity-protected packet,
// one session key packet per armoured public key in list order, each for
// the key's first subkey that is valid now and flagged for encryption
// (never the primary key); a key without one fails with "Schluessel kann
// nicht verschluesseln".
util::Result<std::string> pgp_mime_encrypt(std::string_view entity, const std::vector<std::string>& public_keys);

}  // namespace secure::openpgp
