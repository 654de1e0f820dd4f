#pragma once
// OpenSSL certificate helpers shared inside src/secure/smime.

#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/handle.hpp"

namespace secure::smime {

using X509Ptr = util::Owned<X509, X509_free>;

// A DER certificate with nothing after it; none otherwise.
X509Ptr parse_cert(std::span<const std::uint8_t> der);
std::optional<std::vector<std::uint8_t>> der_of(X509* cert);
// The name in RFC 4514 order and escaping, UTF-8 kept as it is.
std::string name_text(const X509_NAME* name);
std::optional<std::int64_t> unix_time_of(const ASN1_TIME* time);

}  // namespace secure::smime
