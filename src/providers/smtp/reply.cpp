/*
 * Looks for one complete reply at the front of the buffer and changes nothing: after NeedMore the
 * caller appends bytes and parses again from the start.
 */
#include "providers/smtp/reply.hpp"

#include "util/text.hpp"

namespace providers::smtp {

ReplyOutcome parse_reply(std::string_view buffer) {
  std::size_t at = 0;
  while (true) {
    const auto end = buffer.find('\n', at);
    if (end == std::string_view::npos) {
      if (buffer.size() > max_reply) return Unreadable{"Antwort zu lang"};
      return NeedMore{};
    }
    if (end + 1 > max_reply) return Unreadable{"Antwort zu lang"};
    const std::string_view line = buffer.substr(at, end + 1 - at);
    at = end + 1;
    // "250-SIZE" announces another line; its code is skipped unchecked.
    if (line.size() >= 4 && line[3] == '-') continue;
    const std::string_view text = buffer.substr(0, at);
    // Checked once the reply is complete, so a character split between two reads is not refused.
    if (!util::valid_utf8(text)) return Unreadable{"stream did not contain valid UTF-8"};
    if (line.size() < 3) return Unreadable{"unverstaendliche Antwort"};
    std::uint16_t code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (line[i] < '0' || line[i] > '9') return Unreadable{"unverstaendliche Antwort"};
      code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
    }
    return Reply{code, std::string(text), at};
  }
}

}  // namespace providers::smtp
