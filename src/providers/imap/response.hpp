#pragma once
// IMAP server responses read from received bytes, apart from any connection:
// one response is a line ending in CR LF, continued after each literal
// ("{N}" at the end of a line, then N bytes). Quoted strings are followed so
// that a "{N}" inside one is text. The reader never allocates for an
// announced literal: it reports how many bytes it still needs and the caller
// reads them first.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace providers::imap {

enum class ResponseKind { tagged, untagged, continuation };
enum class Status { none, ok, no, bad, preauth, bye };

struct Response {
  ResponseKind kind = ResponseKind::untagged;
  std::string tag;               // tagged responses only
  Status status = Status::none;  // none: untagged data such as "* 3 EXISTS"
  std::string code;              // the response code without brackets ("ALERT", "CAPABILITY IMAP4rev1"), if any
  // The server's words: after the status and code for a status response,
  // after "+ " for a continuation, after "* " for data (first line only).
  std::string text;
  std::vector<std::string> literals;  // the literals' bytes, in order
  // The line pieces around the literals: pieces[0] is the first line without
  // its "{N}", then one piece after each literal (so one more than literals).
  std::vector<std::string> pieces;
  std::size_t size = 0;  // bytes the response took from the buffer
};

// More bytes are needed: at least `at_least` in the buffer in all. With
// `line_end` the response waits for the end of a line: reading it again is
// worth it only once a line feed arrived.
struct NeedMore {
  std::size_t at_least = 0;
  bool line_end = false;
};

struct Unreadable {
  std::string text;
};

using ParseOutcome = std::variant<Response, NeedMore, Unreadable>;

// Largest response accepted, lines and literals together. A line has no
// limit of its own: a SEARCH answer of a large folder is one line of several
// megabytes (1,000,000 UIDs take about 7 MB).
inline constexpr std::size_t max_response = 64 * 1024 * 1024;
inline constexpr std::string_view too_large_text = "Antwort zu gross";

// Reads the first response of the buffer.
ParseOutcome parse_response(std::string_view buffer);

// The text as an IMAP quoted string ("\" and "\"" escaped); nothing for a
// text holding CR, LF or NUL, which no quoted string can carry.
std::optional<std::string> quote(std::string_view text);

// The first 160 characters (code points) of a failure text.
std::string imap_error_text(std::string_view text);

}  // namespace providers::imap
