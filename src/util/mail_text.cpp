/*
 * Copies mail bytes in one pass, either completing line ends or dropping white space.
 */
#include "util/mail_text.hpp"

namespace util {

std::vector<std::uint8_t> to_crlf(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() + bytes.size() / 32);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Looks back in the input, not the output, so an existing CRLF stays single and a leading LF
    // gets its CR.
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out.push_back('\r');
    out.push_back(bytes[i]);
  }
  return out;
}

std::string strip_base64_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace util
