// libFuzzer target: the bytes of a signature file decoded and cut to its
// body; the text must be UTF-8 that JSON can carry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "importers/signatures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      importers::decode_signature_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)nlohmann::json(importers::signature_body(text)).dump();
  return 0;
}
