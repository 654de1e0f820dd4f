/*
 * Trims, searches, collapses and lower-cases UTF-8 text with ICU's character data. Each function
 * first checks the encoding and drops to an ASCII-only path when the bytes are not valid UTF-8, so
 * ICU's decoding macros meet well-formed sequences only. The functions share no state; offsets and
 * views refer to bytes of the caller's text, not to characters.
 */
#include "util/unicode.hpp"

#include <cstdint>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "util/text.hpp"

namespace util {

std::string_view unicode_trim(std::string_view text, std::string_view also) {
  if (!valid_utf8(text)) return ascii_trim(text);
  // The range test must come before the cast: U+012C cut to one byte would be 0x2C and match a
  // comma in `also`.
  const auto trimmed = [also](UChar32 c) {
    return u_isUWhiteSpace(c) || (c < 0x80 && also.find(static_cast<char>(c)) != std::string_view::npos);
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  // Decodes with a copy of the offset, so the first character to keep stays in the text.
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!trimmed(c)) break;
    start = next;
  }
  std::int32_t end = length;
  // Stopping at `start` makes a text of nothing but trimmed characters an empty view.
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, 0, previous, c);
    if (!trimmed(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool contains_unicode_space(std::string_view text) { return find_unicode_space(text) != std::string_view::npos; }

std::size_t find_unicode_space(std::string_view text) {
  if (!valid_utf8(text)) return text.find_first_of(" \t\n\v\f\r");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    // U8_NEXT moves `i` past the character, so its first byte is noted before: "a", U+00A0, "b"
    // gives 1.
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (u_isUWhiteSpace(c)) return static_cast<std::size_t>(start);
  }
  return std::string_view::npos;
}

std::string collapse_unicode_space(std::string_view text) {
  std::string out;
  bool pending = false;
  // A blank is owed, not written, until the next piece arrives. Leading space owes nothing because
  // `out` is empty, and trailing space is never paid: "  a \t b " becomes "a b".
  const auto add = [&](std::string_view piece, bool space) {
    if (space) {
      pending = !out.empty();
      return;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.append(piece);
  };
  if (!valid_utf8(text)) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      add(text.substr(i, 1), std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos);
    }
    return out;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    add(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)), u_isUWhiteSpace(c));
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  if (!valid_utf8(text) || text.empty()) return ascii_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes; the extra one holds the terminator.
  std::vector<UChar> wide(text.size() + 1);
  std::int32_t wide_length = 0;
  u_strFromUTF8(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_length, text.data(),
                static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return ascii_lower(text);
  // Full case mapping can grow a text (U+0130 becomes two code units).
  std::vector<UChar> lower(static_cast<std::size_t>(wide_length) * 3 + 1);
  status = U_ZERO_ERROR;
  const std::int32_t lower_length =
      u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), wide_length, "", &status);
  if (U_FAILURE(status)) return ascii_lower(text);
  // A UTF-16 unit takes at most three UTF-8 bytes. U+0130 alone is one unit: `lower` gets room for
  // 4 and uses 2, `out` gets 7 bytes and is cut to 3.
  std::string out(static_cast<std::size_t>(lower_length) * 3 + 1, '\0');
  std::int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) return ascii_lower(text);
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace util
