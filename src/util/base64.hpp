#pragma once
// Strict base64 (RFC 4648): the standard alphabet with "=" padding, and the
// URL-safe alphabet without padding. Decoding refuses anything a canonical
// encoder would not have written: missing or extra padding, characters
// outside the alphabet (also white space) and non-zero unused bits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

using Bytes = std::vector<std::uint8_t>;

std::string encode_base64(std::span<const std::uint8_t> bytes);
std::optional<Bytes> decode_base64(std::string_view text);
// The standard encoding appended to `out` in lines of `width` characters (a
// positive multiple of 4; the last line may be shorter), each followed by
// `line_end`; nothing for no bytes. Written in one pass.
void append_base64_lines(std::string& out, std::span<const std::uint8_t> bytes, std::size_t width,
                         std::string_view line_end);

std::string encode_base64url(std::span<const std::uint8_t> bytes);
std::optional<Bytes> decode_base64url(std::string_view text);

}  // namespace util
