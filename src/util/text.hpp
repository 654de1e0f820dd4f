#pragma once
// Text helpers that never consult the process locale: only the ASCII
// letters A-Z change case and only ASCII white space is trimmed, so keys
// built from user text are the same under every locale.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

// The bytes as text, without a copy (valid while the bytes are).
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string ascii_lower(std::string_view text);
// Removes blank, tab, line feed, vertical tab, form feed and carriage return
// from both ends.
std::string_view ascii_trim(std::string_view text);
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);
bool valid_utf8(std::string_view text);
// The first `limit` characters (code points) of UTF-8 text: every byte that
// is no continuation byte starts one.
std::string first_code_points(std::string_view text, std::size_t limit);
// The longest start of UTF-8 text of at most `max_bytes` bytes that does not
// end inside a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// The bytes as UTF-8; each maximal ill-formed subsequence (as in the
// Unicode standard's substitution rule) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// One name or value of application/x-www-form-urlencoded text: "+" is a
// blank, "%XX" a byte, anything else (a stray "%" too) stays as it is. The
// result is bytes; callers that need UTF-8 check or repair it themselves.
std::string form_decode(std::string_view text);
// The name=value pairs of application/x-www-form-urlencoded text, decoded
// with form_decode, in order; empty pieces between "&" are skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);
// Bytes that `keep` accepts as they are, every other byte as "%" and two
// upper-case hexadecimal digits, appended to `out`. Each caller names the
// bytes its syntax lets through (URL parts, form values, RFC 2231 values).
template <class Keep>
void append_percent_encoded(std::string& out, std::string_view bytes, Keep keep) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
}
// Letters, digits and "-._~", the unreserved characters of RFC 3986.
bool url_unreserved(unsigned char c);
// Every occurrence of `from` (not empty) replaced by `to`, left to right,
// replacements never searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// Replaces every quoted "from" (the text between double quotes) by the
// quoted "to", as a JSON text names a string value.
void replace_quoted(std::string& text, std::string_view from, std::string_view to);

}  // namespace util
