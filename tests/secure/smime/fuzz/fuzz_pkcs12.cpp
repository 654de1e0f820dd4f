// libFuzzer target: PKCS#12 import of any input with an empty and a short
// password; an identity it gives has a certificate that parses.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "secure/smime/pkcs12.hpp"
#include "secure/smime/trust.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* password : {"", "p"}) {
    const auto imported = secure::smime::import_pkcs12(std::span(data, size), password);
    if (const auto* record = std::get_if<secure::smime::OwnCert>(&imported)) {
      if (!secure::smime::cert_info(record->cert)) __builtin_trap();
    }
  }
  return 0;
}
