#include "util/base64.hpp"

#include <algorithm>
#include <array>

namespace util {
namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = invalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto standard_reverse = reverse_table(standard_alphabet);
constexpr auto url_reverse = reverse_table(url_alphabet);

// Writes the four symbols of every group of three bytes in [in, until);
// returns the end of what was written.
char* encode_groups(const std::uint8_t* in, const std::uint8_t* until, const char* alphabet, char* at) {
  for (; in != until; in += 3) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    at[0] = alphabet[v >> 18];
    at[1] = alphabet[(v >> 12) & 63];
    at[2] = alphabet[(v >> 6) & 63];
    at[3] = alphabet[v & 63];
    at += 4;
  }
  return at;
}

// Writes the symbols of the last one or two bytes (`rest`), padded with "="
// to four when `pad`; returns the end of what was written.
char* encode_tail(const std::uint8_t* last, std::size_t rest, const char* alphabet, bool pad, char* at) {
  if (rest == 0) return at;
  const std::uint32_t v = (std::uint32_t{last[0]} << 16) | (rest == 2 ? std::uint32_t{last[1]} << 8 : 0);
  *at++ = alphabet[v >> 18];
  *at++ = alphabet[(v >> 12) & 63];
  if (rest == 2) *at++ = alphabet[(v >> 6) & 63];
  if (pad) at = std::fill_n(at, 3 - rest, '=');
  return at;
}

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  const std::size_t rest = bytes.size() % 3;
  const std::size_t whole = bytes.size() - rest;
  std::string out(whole / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '\0');
  char* at = encode_groups(bytes.data(), bytes.data() + whole, alphabet.data(), out.data());
  encode_tail(bytes.data() + whole, rest, alphabet.data(), pad, at);
  return out;
}

// Decodes unpadded symbols; `text` holds no "=" any more.
std::optional<Bytes> decode_symbols(std::string_view text, const std::array<std::uint8_t, 256>& reverse) {
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const std::uint8_t v = reverse[static_cast<unsigned char>(c)];
    if (v == invalid) return std::nullopt;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Left-over bits of the last symbol must be zero in a canonical encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) { return encode(bytes, standard_alphabet, true); }

std::optional<Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view symbols = text.substr(0, text.size() - padding);
  // A third "=" (or one in the middle) is outside the alphabet and refused below.
  return decode_symbols(symbols, standard_reverse);
}

void append_base64_lines(std::string& out, std::span<const std::uint8_t> bytes, std::size_t width,
                         std::string_view line_end) {
  if (bytes.empty()) return;
  // One pass: lines are made in a small buffer and appended to `out`, whose
  // room is reserved once (no zero-filling of the whole). A full line takes
  // width / 4 groups of three bytes.
  const std::size_t encoded_size = (bytes.size() + 2) / 3 * 4;
  const std::size_t lines = (encoded_size + width - 1) / width;
  out.reserve(out.size() + encoded_size + lines * line_end.size());
  const std::size_t line_size = width + line_end.size();
  std::string buffer(std::max<std::size_t>(4096, line_size) / line_size * line_size, '\0');
  char* const buffer_end = buffer.data() + buffer.size();
  char* at = buffer.data();
  const char* const alphabet = standard_alphabet.data();
  const std::uint8_t* in = bytes.data();
  const std::uint8_t* const end = in + bytes.size();
  const std::size_t line_bytes = width / 4 * 3;
  for (; static_cast<std::size_t>(end - in) >= line_bytes; in += line_bytes) {
    at = encode_groups(in, in + line_bytes, alphabet, at);
    at = std::copy(line_end.begin(), line_end.end(), at);
    if (at == buffer_end) {
      out.append(buffer.data(), buffer.size());
      at = buffer.data();
    }
  }
  if (in != end) {
    const std::size_t rest = static_cast<std::size_t>(end - in) % 3;
    at = encode_groups(in, end - rest, alphabet, at);
    at = encode_tail(end - rest, rest, alphabet, true, at);
    at = std::copy(line_end.begin(), line_end.end(), at);
  }
  out.append(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) { return encode(bytes, url_alphabet, false); }

std::optional<Bytes> decode_base64url(std::string_view text) { return decode_symbols(text, url_reverse); }

}  // namespace util
