// Byte strings written as hex text in tests ("30 03 02 01 05").
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "secure/crypto/bytes.hpp"
#include "util/hex.hpp"

// Whitespace may stand anywhere, even inside a pair; what remains must decode as hex, or
// std::invalid_argument is thrown.
inline secure::crypto::Bytes hex_bytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    // The cast matters because std::isspace is undefined for negative char values.
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  }
  auto bytes = util::decode_hex(digits);
  if (!bytes) throw std::invalid_argument("not hex");
  return std::move(*bytes);
}
