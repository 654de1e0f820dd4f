/*
 * Cuts one IMAP response off the front of a byte buffer and sorts it into continuation, untagged
 * or tagged. parse_response walks the buffer line by line; a line that ends by announcing a
 * literal is followed by that many raw bytes and then by the rest of the same response. Nothing is
 * kept between calls: when bytes are missing the caller is told how many it needs and passes the
 * longer buffer again from its start. Kind, status and text come from the first piece alone.
 */
#include "extmap/response.hpp"

#include <charconv>
#include <limits>
#include <optional>

#include "util/text.hpp"

namespace extmap {
namespace {

// The size of the literal a line announces at its end ("{N}" or "{N+}"
// outside a quoted string), if it does.
std::optional<std::size_t> announced_literal(std::string_view line, std::size_t& brace) {
  if (!line.ends_with('}')) return std::nullopt;
  // Quotes are tracked from the start of the line because a brace within a quoted string is plain
  // text. For "* 1 FETCH (BODY[] {12}" the brace is at offset 18 and the size is 12.
  bool quoted = false;
  bool escaped = false;
  std::optional<std::size_t> open;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{') {
      open = i;
    }
  }
  if (quoted || !open) return std::nullopt;
  // The closing brace is known to come after the open one, so the subtraction cannot wrap; "{}"
  // leaves no digits and counts as no literal.
  std::string_view digits = line.substr(*open + 1, line.size() - *open - 2);
  if (digits.ends_with('+')) digits.remove_suffix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // A number too large to read is a literal no response may hold.
  if (error != std::errc() || end != digits.data() + digits.size()) size = std::numeric_limits<std::size_t>::max();
  brace = *open;
  return size;
}

std::optional<Status> status_word(std::string_view word) {
  if (util::ascii_equal_ignoring_case(word, "OK")) return Status::ok;
  if (util::ascii_equal_ignoring_case(word, "NO")) return Status::no;
  if (util::ascii_equal_ignoring_case(word, "BAD")) return Status::bad;
  if (util::ascii_equal_ignoring_case(word, "PREAUTH")) return Status::preauth;
  if (util::ascii_equal_ignoring_case(word, "BYE")) return Status::bye;
  return std::nullopt;
}

// "[code] text" or "text" after a status word.
void read_status_text(std::string_view rest, Response& response) {
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  if (rest.starts_with('[')) {
    // The code ends at the first "]": " [ALERT] Full" gives the code "ALERT" and the text "Full".
    // Without a "]" the whole rest stays text.
    const auto close = rest.find(']');
    if (close != std::string_view::npos) {
      response.code = std::string(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
      if (rest.starts_with(' ')) rest.remove_prefix(1);
    }
  }
  response.text = std::string(rest);
}

// Yields a failure text, or nothing when the line was understood and the response is filled in.
std::optional<std::string> read_first_line(std::string_view line, Response& response) {
  if (line.starts_with('+')) {
    response.kind = ResponseKind::continuation;
    line.remove_prefix(1);
    if (line.starts_with(' ')) line.remove_prefix(1);
    response.text = std::string(line);
    return std::nullopt;
  }
  const auto space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return std::string("unverstaendliche Antwort");
  const std::string_view first = line.substr(0, space);
  std::string_view rest = line.substr(space + 1);
  const auto word_end = rest.find(' ');
  const std::optional<Status> status = status_word(rest.substr(0, word_end));
  if (first == "*") {
    response.kind = ResponseKind::untagged;
    if (status) {
      response.status = *status;
      read_status_text(word_end == std::string_view::npos ? std::string_view() : rest.substr(word_end), response);
    } else {
      // Data such as "* 3 EXISTS" has no status word in second place, so "3 EXISTS" is kept whole
      // as the text.
      response.text = std::string(rest);
    }
    return std::nullopt;
  }
  if (!status) return std::string("unverstaendliche Antwort");
  response.kind = ResponseKind::tagged;
  response.tag = std::string(first);
  response.status = *status;
  read_status_text(word_end == std::string_view::npos ? std::string_view() : rest.substr(word_end), response);
  return std::nullopt;
}

}  // namespace

ParseOutcome parse_response(std::string_view buffer) {
  Response response;
  std::string_view first_line;
  bool first = true;
  std::size_t at = 0;
  while (true) {
    const auto end = buffer.find("\r\n", at);
    if (end == std::string_view::npos) {
      if (buffer.size() > max_response) return Unreadable{std::string(too_large_text)};
      // The length of an unfinished line is unknown, so the least that can help is one more byte.
      return NeedMore{buffer.size() + 1, true};
    }
    if (end + 2 > max_response) return Unreadable{std::string(too_large_text)};
    const std::string_view line = buffer.substr(at, end - at);
    std::size_t brace = 0;
    const std::optional<std::size_t> literal = announced_literal(line, brace);
    // The announcement itself is left out of the piece. Pieces and literals alternate, so a
    // complete response has one piece more than literals, and the last piece may be empty.
    const std::string_view piece = literal ? line.substr(0, brace) : line;
    if (first) first_line = piece;
    first = false;
    response.pieces.emplace_back(piece);
    if (!literal) {
      response.size = end + 2;
      break;
    }
    const std::size_t start = end + 2;
    // The size is compared alone first: an unreadably large number was set to the highest value,
    // and adding the start to it would wrap to a small sum.
    if (*literal > max_response || start + *literal > max_response) return Unreadable{"Literal zu gross"};
    if (buffer.size() < start + *literal) return NeedMore{start + *literal, false};
    response.literals.emplace_back(buffer.substr(start, *literal));
    at = start + *literal;
  }
  if (auto failure = read_first_line(first_line, response)) return Unreadable{std::move(*failure)};
  return response;
}

// A line break or NUL cannot stand in a quoted string and would break the command line, so such
// text yields nothing. Backslash and quote get a backslash in front.
std::optional<std::string> quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string imap_error_text(std::string_view text) { return util::first_code_points(text, 160); }

}  // namespace extmap
