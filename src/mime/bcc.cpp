/*
 * Copies a message line by line up to the end of its header block, leaving out Bcc fields, then
 * appends the rest untouched. header_block_size fixes where the filtering stops, so a body line
 * starting with "bcc:" survives.
 */
#include "mime/bcc.hpp"

#include "util/text.hpp"

namespace mime {
std::size_t header_block_size(std::string_view message) {
  const std::size_t crlf = message.find("\r\n\r\n");
  const std::size_t lf = message.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return message.size();
  // Adding 2 keeps the last field's own line break in the header and leaves the empty line to the
  // body: "A: b\r\n\r\nx" gives 4 + 2 = 6.
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf + 1 < lf)) return crlf + 2;
  return lf + 1;
}

std::string strip_bcc_header(std::string_view message) {
  const std::size_t end = header_block_size(message);
  std::string out;
  out.reserve(message.size());
  bool dropping = false;
  std::size_t at = 0;
  while (at < end) {
    const std::size_t line_break = message.find('\n', at);
    const std::size_t next = line_break == std::string_view::npos || line_break >= end ? end : line_break + 1;
    const std::string_view line = message.substr(at, next - at);
    at = next;
    const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
    // `dropping` stays set here, so a field folded over several lines goes completely.
    if (continuation && dropping) continue;
    dropping = line.size() >= 4 && util::ascii_equal_ignoring_case(line.substr(0, 4), "bcc:");
    if (!dropping) out.append(line);
  }
  out.append(message.substr(end));
  return out;
}

}  // namespace mime
