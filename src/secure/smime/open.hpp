#pragma once
// Opening a signed or encrypted mail: up to four layers of S/MIME or PGP/MIME
// protection are taken off in any nesting, with the user's own certificates
// and OpenPGP keys, and an S/MIME signer is judged against the anchors and
// the certificates the user confirmed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secure/openpgp/stored_key.hpp"
#include "secure/smime/own_cert.hpp"
#include "util/result.hpp"

namespace secure::smime {

struct OpenedMessage {
  std::vector<Bytes> certificates;          // carried by the last verified S/MIME signature
  Bytes content;                            // the message as far as it was opened
  std::optional<Bytes> signer_certificate;  // set by a verified S/MIME signature
  std::optional<std::string> signer_email;  // of the stored OpenPGP key that verified
  std::int64_t check_time = 0;              // when the S/MIME signer was judged
  bool encrypted = false;
  bool is_signed = false;  // a signature layer was found
  bool verified = false;   // the last signature layer verified
  bool trusted = false;
  bool unknown_signer = false;  // no stored OpenPGP key matches the issuer
  bool revoked = false;
  bool distrusted = false;   // never set; reported all the same
  bool out_of_time = false;  // the S/MIME signer is not valid at the check time
};

enum class OpenError { unreadable, no_key, unsupported };

// "unreadable", "no_key" or "unsupported".
std::string_view open_error_code(OpenError error);

struct OpenInputs {
  std::span<const OwnCert> own;                          // as own_certs gives them
  std::span<const secure::openpgp::StoredKey> pgp_keys;  // as pgp_keys_for gives them
  std::span<const Bytes> confirmed;                      // the account's confirmed peer certificates
  std::int64_t now = 0;                                  // Unix seconds
};

util::Result<OpenedMessage, OpenError> open_secured_message(std::span<const std::uint8_t> raw,
                                                            const OpenInputs& inputs);

// Offset of the first occurrence of `needle` at or after `start`.
std::optional<std::size_t> find_from(std::span<const std::uint8_t> bytes, std::string_view needle, std::size_t start);
// notBefore <= time <= notAfter of a certificate that parses.
bool cert_valid_at(std::span<const std::uint8_t> der, std::int64_t time);

}  // namespace secure::smime
