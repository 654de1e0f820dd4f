// libFuzzer target: any input is rejected or becomes DER that reads back unchanged.
#include <cstdlib>

#include "secure/crypto/ber.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = secure::crypto::parse_ber({data, size});
  if (result.ok()) {
    auto again = secure::crypto::parse_ber(*result);
    if (!again.ok() || *again != *result) std::abort();
  }
  return 0;
}
