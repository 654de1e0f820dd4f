// libFuzzer target: the certificate summaries of any input; a certificate
// whose issuer and validity read also has a summary (the summary needs only
// the end of the validity); the issuer text is valid UTF-8 of at most 64
// characters.
#include <cstddef>
#include <cstdint>
#include <span>

#include "secure/smime/lookup.hpp"
#include "secure/smime/trust.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto info = secure::smime::cert_info(input);
  const auto validity = secure::smime::cert_issuer_validity(input);
  if (validity && !info) __builtin_trap();
  if (validity) {
    if (!util::valid_utf8(validity->issuer)) __builtin_trap();
    if (util::first_code_points(validity->issuer, 64) != validity->issuer) __builtin_trap();
  }
  if (info && info->fingerprint.size() != 64) __builtin_trap();
  secure::smime::cert_emails(input);
  return 0;
}
