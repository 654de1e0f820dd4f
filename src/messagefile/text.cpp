/*
 * Decodes UTF-16LE bytes one code unit at a time, joins surrogate pairs into one code point and
 * writes the result as UTF-8 of one to four bytes. Damaged input costs a replacement character and
 * the loop goes on.
 */
#include "messagefile/text.hpp"

#include <cstdint>

namespace messagefile {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string utf16le_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t index) {
    // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended into the high
    // bits.
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[2 * index])) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[2 * index + 1])) << 8);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const std::uint32_t next = unit(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // For the units D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high surrogate without its partner also lands here; the unit after it is not consumed and
    // gets decoded by itself.
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += replacement;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace messagefile
