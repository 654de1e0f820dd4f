#pragma once
// Finding and describing stored S/MIME certificates: the certificate to
// encrypt to for an address, the own certificate to sign with, the own
// certificate of a fingerprint, and the issuer and validity shown with a
// signed message.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secure/smime/own_cert.hpp"

namespace secure::smime {

struct CertValidity {
  std::string issuer;  // prepared for display
  std::int64_t valid_from = 0;
  std::int64_t valid_to = 0;
  bool self_signed = false;  // issuer name equals subject name
};

// The issuer's last common name (else the whole issuer name) cleaned for
// display: quotation marks and invisible or direction-changing characters
// dropped, control characters made blanks, white space collapsed, over 64
// characters cut to 63 and "…".
std::optional<CertValidity> cert_issuer_validity(std::span<const std::uint8_t> der);

// Every rfc822Name of the SubjectAltName, lower-cased; without one, the
// address cert_info finds; empty for a certificate that does not parse.
std::vector<std::string> cert_emails(std::span<const std::uint8_t> der);

// A stored value (own certificate JSON, else a bare DER certificate) as DER.
Bytes stored_cert_der(std::span<const std::uint8_t> stored);

// Of the stored values, the certificate valid after `now` that carries the
// address (lower-cased) with the latest validTo; the later one on ties. With
// `trusted`, a certificate it trusts always wins over one it does not: a
// newer certificate never displaces a trusted one unless it is trusted too.
std::optional<Bytes> cert_for_address(const std::vector<Bytes>& stored, std::string_view address, std::int64_t now,
                                      const std::function<bool(std::span<const std::uint8_t>)>& trusted = {});

// The own certificate, not retired, valid after `now`, whose e-mail equals
// the address ignoring ASCII case, with the latest validTo (later on ties).
std::optional<OwnCert> own_cert_for_address(const std::vector<OwnCert>& own, std::string_view address,
                                            std::int64_t now);

// The first own certificate whose SHA-256 in lower-case hex is the text.
std::optional<OwnCert> find_cert_by_fingerprint(const std::vector<OwnCert>& own, std::string_view fingerprint);

// Placing a certificate in the system's store is not offered: "nicht
// vorgesehen" for a certificate, a not-found failure without one.
util::Result<void> system_store_install(const std::optional<OwnCert>& record);

}  // namespace secure::smime
