// libFuzzer target: the own certificate reader on arbitrary bytes; what it
// reads must survive a write and a second reading unchanged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "secure/smime/own_cert.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto record = secure::smime::read_own_cert(std::span(data, size));
  if (!record) return 0;
  const std::string text = secure::smime::serialize_own_cert(record.value());
  const auto again =
      secure::smime::read_own_cert(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!again || !(again.value() == record.value())) __builtin_trap();
  return 0;
}
