#pragma once
// Byte helpers for mail bodies: CRLF line ends and base64 as mail and PEM
// wrap it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// A copy in which every LF not preceded by CR gets one.
std::vector<std::uint8_t> to_crlf(std::span<const std::uint8_t> bytes);

// The text without tab, LF, FF, CR and space.
std::string strip_base64_whitespace(std::string_view text);

}  // namespace util
