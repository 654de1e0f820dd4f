#pragma once
// Hexadecimal text: written in lower case, read in either case.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

std::string encode_hex(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);
// The value of one hexadecimal digit, -1 for any other character.
int hex_digit(char c);

}  // namespace util
