// libFuzzer target: the key reader on any text, with and without a password.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "secure/openpgp/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* password : {"", "geheim"}) {
    const auto read = secure::openpgp::read_pgp_key(text, password);
    if (const auto* summary = std::get_if<secure::openpgp::KeySummary>(&read)) {
      if (summary->key.armored != text || summary->fingerprint.empty()) __builtin_trap();
    }
  }
  return 0;
}
