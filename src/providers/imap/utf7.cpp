/*
 * Converts folder names between UTF-8 and IMAP's modified UTF-7, where printable ASCII stands for
 * itself, "&" is written "&-" and other text is packed as base64 of UTF-16 units between "&" and
 * "-". Both directions share one alphabet and pass through code points. Decoding is strict and
 * gives nothing for a malformed name, while encoding refuses invalid UTF-8 as well as CR, LF and
 * NUL.
 */
#include "providers/imap/utf7.hpp"

#include <cstdint>
#include <vector>

#include "util/text.hpp"

namespace providers::imap {
namespace {

// A character's position is its six-bit value. The last one is "," where ordinary base64 has "/".
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int sextet(char c) {
  const auto at = alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Expects no surrogates; the decoder pairs or rejects them first. U+00FC becomes the bytes C3 BC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The code points of valid UTF-8 text.
std::vector<std::uint32_t> code_points(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    std::uint32_t cp = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_folder_name(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    // "-" is not in the alphabet, so the first one found ends the run.
    const auto end = name.find('-', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == i + 1) {
      out.push_back('&');
      i = end + 1;
      continue;
    }
    // The run's bits as UTF-16 code units.
    std::uint32_t bits = 0;
    int count = 0;
    std::vector<std::uint16_t> units;
    for (std::size_t k = i + 1; k < end; ++k) {
      const int value = sextet(name[k]);
      if (value < 0) return std::nullopt;
      // Bits gather until a 16-bit unit is complete, and the rest is kept for the next one. In
      // "&APw-" the values 0, 15 and 48 make 18 bits holding 1008; shifted right by 2 that is
      // 0xFC, with two zero bits left as padding.
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
      count += 6;
      if (count >= 16) {
        count -= 16;
        units.push_back(static_cast<std::uint16_t>(bits >> count));
        bits &= (1u << count) - 1;
      }
    }
    // Fewer than six padding bits, all zero.
    if (count >= 6 || bits != 0 || units.empty()) return std::nullopt;
    for (std::size_t k = 0; k < units.size(); ++k) {
      const std::uint16_t unit = units[k];
      if (unit >= 0xD800 && unit < 0xDC00) {
        if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] >= 0xE000) return std::nullopt;
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
        // step of `k` then skips the low half.
        append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (units[k + 1] - 0xDC00));
        ++k;
      } else if (unit >= 0xDC00 && unit < 0xE000) {
        return std::nullopt;
      } else {
        // Printable ASCII has no business inside a run.
        if (unit >= 0x20 && unit <= 0x7E) return std::nullopt;
        append_utf8(out, unit);
      }
    }
    i = end + 1;
  }
  return out;
}

std::optional<std::string> encode_folder_name(std::string_view text) {
  if (!util::valid_utf8(text)) return std::nullopt;
  std::string out;
  std::vector<std::uint16_t> run;
  // Writes the collected units as one run and empties it; with nothing collected it writes
  // nothing, so no stray "&-" appears.
  const auto flush = [&] {
    if (run.empty()) return;
    out.push_back('&');
    std::uint32_t bits = 0;
    int count = 0;
    for (const std::uint16_t unit : run) {
      bits = (bits << 16) | unit;
      count += 16;
      while (count >= 6) {
        count -= 6;
        out.push_back(alphabet[(bits >> count) & 0x3F]);
      }
      bits &= (1u << count) - 1;
    }
    // Fills the last character with zero bits on the right. For 0xFC, "A" and "P" leave four bits
    // of value 12, and 12 << 2 = 48 is "w", giving "&APw-".
    if (count > 0) out.push_back(alphabet[(bits << (6 - count)) & 0x3F]);
    out.push_back('-');
    run.clear();
  };
  for (const std::uint32_t cp : code_points(text)) {
    if (cp == '\r' || cp == '\n' || cp == 0) return std::nullopt;
    if (cp >= 0x20 && cp <= 0x7E) {
      // The pending run must be closed before a plain character, or the order would change.
      // Neighbouring characters outside printable ASCII, control characters included, share a run.
      flush();
      out += cp == '&' ? std::string("&-") : std::string(1, static_cast<char>(cp));
    } else if (cp >= 0x10000) {
      run.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      run.push_back(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      run.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  // Closes the run of a name that ends outside printable ASCII.
  flush();
  return out;
}

}  // namespace providers::imap
