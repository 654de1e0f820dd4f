// Hexadecimal text of byte strings.
#pragma once

#include <string>

#include "crypto/bytes.hpp"

namespace crypto {

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(ByteView bytes);

}  // namespace crypto
