/*
 * Works on text byte by byte with fixed ASCII and UTF-8 rules: case and white space, form
 * decoding, replacing, cutting at character borders, and checking or repairing UTF-8. form_pairs
 * splits the raw text and leaves each part to form_decode, which takes its digit values from
 * hex_digit. The functions share no state; ascii_trim and utf8_prefix return views into the
 * caller's text, so that text must outlive them.
 */
#include "util/text.hpp"

#include "util/hex.hpp"

#include <cstdint>
#include <utility>

namespace util {
namespace {

constexpr std::string_view utf8_replacement = "\xEF\xBF\xBD";

// Bytes outside A-Z stay as they are, so multi-byte UTF-8 sequences pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view ascii_trim(std::string_view text) {
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      // The loop's own step passes the percent sign, so only the two digits are skipped here;
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    // Splitting happens before decoding, so that an encoded "%26" or "%3D" stays part of its name
    // or value and does not act as a separator.
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    if (!piece.empty()) {
      // Only the first "=" separates: "a=b=c" gives the name a and the value "b=c". A piece
      // without one becomes a name with an empty value.
      const auto eq = piece.find('=');
      pairs.emplace_back(form_decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

void replace_quoted(std::string& text, std::string_view from, std::string_view to) {
  const std::string quoted_from = "\"" + std::string(from) + "\"";
  const std::string quoted_to = "\"" + std::string(to) + "\"";
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(quoted_from); at != std::string::npos; at = text.find(quoted_from, start)) {
    out.append(text, start, at - start);
    out.append(quoted_to);
    start = at + quoted_from.size();
  }
  // Each hit moves start past at least the two quotes, so zero means that nothing was found and
  // the text stays untouched.
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string first_code_points(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // The limit is tested at the start of the next character, so the last counted one keeps its
    // continuation bytes: for C3 A9 61 and a limit of 1 the cut falls at index 2.
    if (count == limit) return std::string(text.substr(0, i));
    ++count;
  }
  return std::string(text);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out. If it is a continuation byte, the cut goes back to the
  // lead byte of that character and drops it whole: 61 C3 A9 with at most 2 bytes gives just 61.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;  // inside a character
  return text.substr(0, end);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte
    // (which excludes overlong forms, surrogates and values above U+10FFFF).
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out += utf8_replacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      // Only the second byte has a range that depends on the lead byte; later ones may be anything
      // from 80 to BF.
      const std::uint8_t low = k == 1 ? lo : 0x80;
      const std::uint8_t high = k == 1 ? hi : 0xBF;
      if (b < low || b > high) break;
    }
    if (k == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += utf8_replacement;  // the valid prefix counts as one damaged sequence
    }
    // After a break k counts only the accepted bytes, so the byte that did not fit is examined
    // again as a possible start: E2 82 41 becomes one U+FFFD and then the letter A. As k is at
    // least 1, the loop always advances.
    i += k;
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if (b0 >= 0xc2 && b0 <= 0xdf) {
      len = 2;
      cp = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
      len = 3;
      cp = b0 & 0x0f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and the test keeps the reads below
    // inside the view.
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 8364, which is
      // U+20AC.
      cp = (cp << 6) | (b & 0x3f);
    }
    // Overlong forms, surrogates and values above U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

bool url_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  // An empty search text would match without moving on and never end the loop, so it leaves the
  // text as it is.
  for (std::size_t found = text.find(from); !from.empty() && found != std::string_view::npos;
       found = text.find(from, at)) {
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace util
