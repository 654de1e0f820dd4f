// libFuzzer target: the public-key and signature file readers on any text;
// what they read either verifies nothing or refuses cleanly.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = updater::read_public_key_file(text);
  const auto configured = updater::read_configured_key(text);
  const auto signature = updater::read_signature_file(text);
  if (signature && signature.value().trusted_comment.find('\n') != std::string::npos) std::abort();
  if (key && signature) {
    // A text cannot be a key file and a signature file at once.
    std::abort();
  }
  if (signature && configured) {
    // Only the checking itself is under test here; any outcome is fine.
    static_cast<void>(updater::verify_bytes(configured.value(), signature.value(), std::span(data, size)));
  }
  return 0;
}
