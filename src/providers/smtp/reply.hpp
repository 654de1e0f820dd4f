#pragma once
// SMTP replies read from received bytes, apart from any connection: lines
// up to LF, a "-" as the fourth character continues the reply, the last
// line's first three characters are its code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace providers::smtp {

struct Reply {
  std::uint16_t code = 0;
  std::string text;      // every line as received, codes and line ends included
  std::size_t size = 0;  // bytes the reply took from the buffer
};

struct NeedMore {};

struct Unreadable {
  std::string text;  // "unverstaendliche Antwort", or the reason the bytes are refused
};

using ReplyOutcome = std::variant<Reply, NeedMore, Unreadable>;

// Largest reply accepted.
inline constexpr std::size_t max_reply = 64 * 1024;

// Reads the first reply of the buffer.
ReplyOutcome parse_reply(std::string_view buffer);

}  // namespace providers::smtp
