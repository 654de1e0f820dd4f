// libFuzzer target: the reader of the server's answer with recipients'
// certificates. It must never crash; every certificate it keeps reads, is
// valid after the given time and carries the address it came with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sending/recipient_certs.hpp"
#include "secure/smime/lookup.hpp"
#include "secure/smime/trust.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t now = 1'700'000'000;
  const auto certs = sending::read_recipient_certs(std::span<const std::uint8_t>(data, size), now);
  if (!certs) return 0;
  for (const sending::RecipientCert& cert : *certs) {
    const auto info = secure::smime::cert_info(cert.der);
    if (!info || info->valid_to <= now || info->fingerprint != cert.fingerprint) std::abort();
    bool carried = false;
    for (const auto& address : secure::smime::cert_emails(cert.der)) {
      carried = carried || util::ascii_equal_ignoring_case(address, cert.email);
    }
    if (!carried) std::abort();
  }
  return 0;
}
