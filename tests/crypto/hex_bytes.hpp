// Byte strings written as hex text in tests ("30 03 02 01 05").
#pragma once

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "crypto/bytes.hpp"

// Whitespace is skipped even between the two digits of a byte, and empty text gives no bytes.
inline crypto::Bytes hex_bytes(std::string_view text) {
  crypto::Bytes out;
  // Holds the first digit of a pair; -1 means none is waiting.
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not hex");
    const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (high < 0) {
      high = value;
    } else {
      // For "a5" this is 10 * 16 + 5 = 165.
      out.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex length");
  return out;
}
