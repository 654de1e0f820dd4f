/*
 * Writes bytes as lower-case hex text; empty input gives an empty string.
 */
#include "crypto/hex.hpp"

namespace crypto {

std::string hex_lower(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0x3F gives "3", then "f".
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

}  // namespace crypto
