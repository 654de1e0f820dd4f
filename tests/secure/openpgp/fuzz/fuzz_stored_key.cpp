// libFuzzer target: the stored key reader on arbitrary bytes; what it reads
// must survive a write and a second reading unchanged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "secure/openpgp/stored_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto key = secure::openpgp::read_stored_key(std::span(data, size));
  if (!key) return 0;
  const std::string text = secure::openpgp::serialize_stored_key(key.value());
  const auto again =
      secure::openpgp::read_stored_key(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!again || !(again.value() == key.value())) __builtin_trap();
  return 0;
}
