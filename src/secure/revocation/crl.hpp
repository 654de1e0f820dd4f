#pragma once
// Reading revocation list addresses from a certificate and list bodies as
// list servers send them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace secure::revocation {

using Bytes = std::vector<std::uint8_t>;

// The http:// and https:// full names of the CRL distribution points, in
// order, without repeats, at most three; none when the certificate does not
// parse or carries the extension other than exactly once.
std::vector<std::string> crl_urls(std::span<const std::uint8_t> der);

// A body whose first byte is 0x30 as DER; else UTF-8 text with an "X509 CRL"
// PEM block, its base64 read without white space. Nothing otherwise.
std::optional<Bytes> decode_crl_body(std::span<const std::uint8_t> body);

}  // namespace secure::revocation
