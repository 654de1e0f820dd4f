#pragma once
// Certificate summaries and the trust decision for S/MIME signers: a path
// from the signer's certificate to an anchor, built and validated by
// OpenSSL. The anchors are every certificate in the chains of the user's own
// certificates (company CAs included) and the built-in roots of public
// authorities that issue e-mail certificates.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "secure/smime/own_cert.hpp"

namespace secure::smime {

struct CertInfo {
  std::string fingerprint;           // lower-case hex SHA-256 of the DER
  std::string subject;               // RFC 4514 text, UTF-8 kept as it is
  std::optional<std::string> email;  // SAN rfc822Name, else emailAddress; lower-cased
  std::int64_t valid_to = 0;         // notAfter, Unix seconds
};

// Nothing when the certificate does not parse.
std::optional<CertInfo> cert_info(std::span<const std::uint8_t> der);

enum class ChainCheck {
  trusted,
  unreadable,      // the end-entity certificate does not parse
  unknown_issuer,  // no path to an anchor
  expired,
  not_yet_valid,
  bad_signature,
  weak_algorithm,  // a signature algorithm or curve outside the accepted set
  unsuitable,      // not for signing e-mail (key usage, extended key usage, CA flags)
  revoked,
  other,
};

// The built-in roots (DER), decoded once from the embedded PEM bundle.
const std::vector<Bytes>& builtin_roots();

// The path check at `time` (Unix seconds). With `crls` (DER lists) only the
// end entity's status is looked up: no authoritative list counts as not
// revoked, and lists past their next update are used all the same. `roots`
// replaces the built-in roots (tests).
ChainCheck check_cert_chain(std::span<const std::uint8_t> end_entity, std::span<const Bytes> intermediates,
                            std::span<const OwnCert> own, std::int64_t time, const std::vector<Bytes>* crls = nullptr,
                            std::span<const Bytes> roots = builtin_roots());

bool chain_trusted(std::span<const std::uint8_t> end_entity, std::span<const Bytes> intermediates,
                   std::span<const OwnCert> own, std::int64_t time);

enum class Revocation { trusted, revoked, other };

// The check with revocation lists; lists that do not parse are skipped, and
// none left gives `other`.
Revocation check_chain_with_anchors(std::span<const std::uint8_t> end_entity, std::span<const Bytes> intermediates,
                                    std::span<const OwnCert> own, const std::vector<Bytes>& crls, std::int64_t time);

}  // namespace secure::smime
