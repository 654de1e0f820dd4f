#pragma once
// Opening PGP/MIME layers (RFC 3156) with the stored keys: decrypting
// multipart/encrypted with the own secret keys in list order, verifying the
// detached signature of multipart/signed with any stored key.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secure/openpgp/stored_key.hpp"
#include "util/result.hpp"

namespace secure::openpgp {

using Bytes = std::vector<std::uint8_t>;

// The body parts between "--boundary" lines, each with its header lines;
// a boundary followed by "--" ends the list. Not anchored at line starts.
std::vector<Bytes> split_multipart(std::span<const std::uint8_t> content, std::string_view boundary);

// What a signature check found: the index of the stored key that verified,
// else whether a stored key carries the issuer's key id or fingerprint.
// `revoked`: the signature is good, but the key that made it has been
// revoked since (it verifies only with the key's revocations set aside).
struct PgpOutcome {
  std::optional<std::size_t> verified_by;
  bool issuer_known = false;
  bool revoked = false;
};

enum class PgpError { unreadable, no_key };

struct PgpDecrypted {
  Bytes data;                           // the literal data, line ends as they came
  std::optional<PgpOutcome> signature;  // when the message was signed
};

// A message without integrity protection, or whose protection fails, is
// refused as unreadable.
util::Result<PgpDecrypted, PgpError> open_pgp_encrypted(std::span<const std::uint8_t> content,
                                                        std::string_view boundary, std::span<const StoredKey> keys);

struct PgpSigned {
  Bytes signed_part;  // the first part as split
  PgpOutcome outcome;
};

util::Result<PgpSigned, PgpError> verify_pgp_signed(std::span<const std::uint8_t> content, std::string_view boundary,
                                                    std::span<const StoredKey> keys);

// Over the bytes as given and, when that fails, over them with CRLF line ends.
PgpOutcome verify_pgp_detached(std::span<const std::uint8_t> signed_bytes, std::string_view armored_signature,
                               std::span<const StoredKey> keys);

// The e-mail of the stored key as read_pgp_key reports it.
std::optional<std::string> stored_key_email(const StoredKey& key);

}  // namespace secure::openpgp
