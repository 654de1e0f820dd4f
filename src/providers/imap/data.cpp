/*
 * Turns untagged IMAP answers into typed records. LIST, STATUS and FETCH go through
 * response_values, which joins the line pieces and literals into tokens and nests them into a tree
 * of values. SEARCH and ESEARCH are read word by word from a single line, and UIDVALIDITY comes
 * from the response code. Each reader gives nothing both for an answer of another kind and for a
 * malformed one, so a caller can offer one response to several readers in turn. No state is kept
 * between calls.
 */
#include "providers/imap/data.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "util/text.hpp"
#include "util/time.hpp"

namespace providers::imap {
namespace {

// Bounds the nesting of lists, since nested values are also destroyed by recursion. 64 lists
// inside each other are read; a 65th opening parenthesis refuses the whole response.
constexpr std::size_t max_depth = 64;

// One token of the data: an atom or string, an opening or closing
// parenthesis.
struct Token {
  // Atom and string stay apart because NIL without quotes means no value, while "NIL" in quotes is
  // a text of three letters.
  enum class Kind { atom, string, open, close };
  Kind kind;
  std::string text;
};

// An atom is begun only at a character for which this is false, so the atom branch of
// tokenize_piece takes at least one character and the outer loop moves on.
bool is_atom_end(char c) { return c == ' ' || c == '(' || c == ')' || c == '"'; }

// Tokens of one line piece; false when a quoted string is left open.
bool tokenize_piece(std::string_view piece, std::vector<Token>& out) {
  std::size_t i = 0;
  while (i < piece.size()) {
    const char c = piece[i];
    if (c == ' ') {
      ++i;
    } else if (c == '(') {
      out.push_back({Token::Kind::open, {}});
      ++i;
    } else if (c == ')') {
      out.push_back({Token::Kind::close, {}});
      ++i;
    } else if (c == '"') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < piece.size()) {
        const char d = piece[i++];
        // A backslash takes the next character as it is, so an escaped quote does not end the
        // string. As the last character of the piece it has nothing to escape, and the string then
        // counts as left open.
        if (d == '\\' && i < piece.size()) {
          text.push_back(piece[i++]);
        } else if (d == '"') {
          closed = true;
          break;
        } else {
          text.push_back(d);
        }
      }
      // Each piece is tokenised on its own, so a quoted string cannot run on past a literal into
      // the next piece.
      if (!closed) return false;
      out.push_back({Token::Kind::string, std::move(text)});
    } else {
      // An atom; "[" opens a section that runs to its "]" with blanks and
      // parentheses in it (BODY[HEADER.FIELDS (FROM SUBJECT)]).
      std::string text;
      while (i < piece.size() && !is_atom_end(piece[i])) {
        if (piece[i] == '[') {
          const auto close = piece.find(']', i);
          // Without a closing bracket the section takes the rest of the piece. With one the atom
          // goes on behind it, so BODY[TEXT]<0> stays a single token.
          const std::size_t end = close == std::string_view::npos ? piece.size() : close + 1;
          text.append(piece.substr(i, end - i));
          i = end;
        } else {
          text.push_back(piece[i++]);
        }
      }
      out.push_back({Token::Kind::atom, std::move(text)});
    }
  }
  return true;
}

// Gives null past the end; is_word and text_of accept that null, so readers can test a position
// without a check of their own.
const Value* item(const std::vector<Value>& values, std::size_t index) {
  return index < values.size() ? &values[index] : nullptr;
}

// Matches atoms only: a quoted "LIST" is data and not the keyword.
bool is_word(const Value* value, std::string_view word) {
  return value != nullptr && value->kind == Value::Kind::atom && util::ascii_equal_ignoring_case(value->text, word);
}

// An astring or nstring as text (atoms other than NIL count as text).
std::optional<std::string> text_of(const Value* value) {
  if (value == nullptr || value->kind == Value::Kind::list) return std::nullopt;
  return value->text;
}

std::optional<std::uint64_t> read_number64(std::string_view text) {
  // The digit test keeps out signs, blanks and the empty text, so what can still fail below is
  // overflow: 18446744073709551615 is read and 18446744073709551616 gives nothing.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::vector<Value>> response_values(const Response& response) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < response.pieces.size(); ++i) {
    std::string_view piece = response.pieces[i];
    if (i == 0) {
      // Only the first piece carries the "* " of an untagged response; the later ones continue the
      // same line behind a literal.
      if (!piece.starts_with("* ")) return std::nullopt;
      piece.remove_prefix(2);
    }
    if (!tokenize_piece(piece, tokens)) return std::nullopt;
    // Literal i stands between piece i and piece i + 1. It becomes one string token without being
    // tokenised, so quotes or parentheses in a mail body cannot change the nesting.
    if (i < response.literals.size()) tokens.push_back({Token::Kind::string, response.literals[i]});
  }
  // The bottom entry collects the top-level values and each open list adds one on top. For "LIST
  // (A B) NIL" the second entry gathers A and B, and at ")" it becomes the second of three values
  // at the bottom.
  std::vector<std::vector<Value>> stack(1);
  for (Token& token : tokens) {
    switch (token.kind) {
      case Token::Kind::open:
        if (stack.size() > max_depth) return std::nullopt;
        stack.emplace_back();
        break;
      case Token::Kind::close: {
        // With only the bottom entry left there is no open list for this parenthesis to close.
        if (stack.size() < 2) return std::nullopt;
        // The finished list is moved out before the pop destroys its entry; after the pop, back()
        // is the enclosing list that receives it.
        Value list{Value::Kind::list, {}, std::move(stack.back())};
        stack.pop_back();
        stack.back().push_back(std::move(list));
        break;
      }
      case Token::Kind::atom:
        stack.back().push_back({Value::Kind::atom, std::move(token.text), {}});
        break;
      case Token::Kind::string:
        stack.back().push_back({Value::Kind::string, std::move(token.text), {}});
        break;
    }
  }
  // More than one entry means that a list was never closed.
  if (stack.size() != 1) return std::nullopt;
  return std::move(stack.front());
}

std::optional<std::uint32_t> read_number(std::string_view text) {
  const std::optional<std::uint64_t> number = read_number64(text);
  // UIDs, sequence numbers and counts are 32 bits wide: 4294967295 passes and 4294967296 gives
  // nothing.
  if (!number || *number > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

std::optional<ListEntry> read_list(const Response& response) {
  // A status marks lines such as "* OK ...", which carry text and not list data.
  if (response.kind != ResponseKind::untagged || response.status != Status::none) return std::nullopt;
  const auto values = response_values(response);
  // The four values are the keyword, the attributes, the delimiter and the name, as in: LIST
  // (\Noselect) "/" Archive.
  if (!values || values->size() != 4 || !is_word(item(*values, 0), "LIST")) return std::nullopt;
  const Value& attributes = (*values)[1];
  if (attributes.kind != Value::Kind::list) return std::nullopt;
  ListEntry entry;
  for (const Value& attribute : attributes.items) {
    if (attribute.kind == Value::Kind::list) return std::nullopt;
    entry.attributes.push_back(attribute.text);
  }
  const Value& delimiter = (*values)[2];
  if (delimiter.kind == Value::Kind::string) {
    entry.delimiter = delimiter.text;
  } else if (!is_word(&delimiter, "NIL")) {
    return std::nullopt;
  }
  const std::optional<std::string> name = text_of(item(*values, 3));
  if (!name) return std::nullopt;
  entry.name = *name;
  return entry;
}

std::optional<StatusEntry> read_status(const Response& response) {
  if (response.kind != ResponseKind::untagged || response.status != Status::none) return std::nullopt;
  const auto values = response_values(response);
  if (!values || values->size() != 3 || !is_word(item(*values, 0), "STATUS")) return std::nullopt;
  const std::optional<std::string> name = text_of(item(*values, 1));
  const Value& items = (*values)[2];
  // The items are name and value pairs, so an odd count cannot be matched up and refuses the
  // answer.
  if (!name || items.kind != Value::Kind::list || items.items.size() % 2 != 0) return std::nullopt;
  StatusEntry entry;
  entry.name = *name;
  for (std::size_t i = 0; i < items.items.size(); i += 2) {
    const std::optional<std::uint32_t> number = read_number(items.items[i + 1].text);
    // Skips only this pair, so an unknown item with a list or a number beyond 32 bits does not
    // spoil the others. In (MESSAGES 12 UNSEEN 3) both are read.
    if (items.items[i + 1].kind != Value::Kind::atom || !number) continue;
    if (is_word(&items.items[i], "MESSAGES")) entry.messages = number;
    if (is_word(&items.items[i], "UNSEEN")) entry.unseen = number;
    if (is_word(&items.items[i], "UIDNEXT")) entry.uidnext = number;
  }
  return entry;
}

namespace {

// The untagged data line after "* " when the response is plain data
// without literals; the answers read here never carry one.
std::optional<std::string_view> data_line(const Response& response) {
  // The returned view points into the response's own piece, so the response has to outlive it.
  if (response.kind != ResponseKind::untagged || response.status != Status::none) return std::nullopt;
  if (!response.literals.empty() || response.pieces.size() != 1) return std::nullopt;
  std::string_view line = response.pieces.front();
  if (!line.starts_with("* ")) return std::nullopt;
  line.remove_prefix(2);
  return line;
}

// The next blank-separated word of the line, taken off it.
std::string_view next_word(std::string_view& line) {
  while (line.starts_with(' ')) line.remove_prefix(1);
  const auto end = line.find(' ');
  const std::string_view word = line.substr(0, end);
  // The blank behind the word stays on the line, and the next call strips it. At the end of the
  // line the word comes back empty, which read_esearch uses as its end mark.
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return word;
}

// A sequence set of numbers and ranges ("1:3,7,9:8") appended to `out`, at
// most max_search_numbers in all; "*" has no meaning in an answer.
bool expand_sequence_set(std::string_view set, std::vector<std::uint32_t>& out) {
  while (!set.empty()) {
    const auto comma = set.find(',');
    const std::string_view item = set.substr(0, comma);
    set.remove_prefix(comma == std::string_view::npos ? set.size() : comma + 1);
    const auto colon = item.find(':');
    const std::optional<std::uint32_t> from = read_number(item.substr(0, colon));
    const std::optional<std::uint32_t> to =
        colon == std::string_view::npos ? from : read_number(item.substr(colon + 1));
    if (!from || !to) return false;
    // A range may be written from either end: "9:8" means 8 and 9.
    const std::uint32_t low = std::min(*from, *to);
    const std::uint32_t high = std::max(*from, *to);
    // Tested before anything is added, so a short text such as "1:4294967295" cannot fill the
    // memory. The sum is taken in 64 bits because the range 0:4294967295 has one number more than
    // 32 bits can hold. `out` never exceeds the limit, so the subtraction does not go below zero.
    if (static_cast<std::uint64_t>(high - low) + 1 > max_search_numbers - out.size()) return false;
    // A 32-bit counter would wrap to 0 after 4294967295 and the loop would not end.
    for (std::uint64_t n = low; n <= high; ++n) out.push_back(static_cast<std::uint32_t>(n));
  }
  return true;
}

}  // namespace

// An answer without numbers gives an empty list, which means no match and differs from nothing.
// "SEARCH 2 5 (MODSEQ 9)" gives 2 and 5.
std::optional<std::vector<std::uint32_t>> read_search(const Response& response) {
  std::optional<std::string_view> line = data_line(response);
  if (!line || !util::ascii_equal_ignoring_case(next_word(*line), "SEARCH")) return std::nullopt;
  std::vector<std::uint32_t> numbers;
  while (true) {
    while (line->starts_with(' ')) line->remove_prefix(1);
    if (line->empty()) break;
    // A modification sequence list "(MODSEQ n)" may close the answer.
    if (line->starts_with('(')) {
      // The list has to be the last thing on the line, and a second opening parenthesis refuses
      // the answer.
      if (!line->ends_with(')') || line->find('(', 1) != std::string_view::npos) return std::nullopt;
      break;
    }
    const std::optional<std::uint32_t> number = read_number(next_word(*line));
    if (!number || numbers.size() >= max_search_numbers) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

std::optional<Esearch> read_esearch(const Response& response) {
  std::optional<std::string_view> line = data_line(response);
  if (!line || !util::ascii_equal_ignoring_case(next_word(*line), "ESEARCH")) return std::nullopt;
  Esearch answer;
  while (line->starts_with(' ')) line->remove_prefix(1);
  if (line->starts_with('(')) {
    // The search correlator: (TAG "A5") as a tiny parenthesised list.
    const auto close = line->find(')');
    if (close == std::string_view::npos) return std::nullopt;
    Response correlator;
    // The prefix is put back because response_values expects it; going through it also removes the
    // quotes and escapes of the tag.
    correlator.pieces = {"* " + std::string(line->substr(0, close + 1))};
    const auto values = response_values(correlator);
    if (!values || values->size() != 1 || (*values)[0].kind != Value::Kind::list) return std::nullopt;
    const std::vector<Value>& items = (*values)[0].items;
    if (items.size() != 2 || !is_word(&items[0], "TAG") || items[1].kind == Value::Kind::list) return std::nullopt;
    answer.tag = items[1].text;
    line->remove_prefix(close + 1);
  }
  std::string_view word = next_word(*line);
  if (util::ascii_equal_ignoring_case(word, "UID")) {
    // Says that the numbers in the answer are UIDs and not sequence numbers.
    answer.uid = true;
    word = next_word(*line);
  }
  // The rest is name and value pairs. A search without matches may have none, and the answer then
  // comes back with an empty `all`; a name without its value refuses the answer.
  while (!word.empty()) {
    const std::string_view value = next_word(*line);
    if (value.empty()) return std::nullopt;
    if (util::ascii_equal_ignoring_case(word, "ALL")) {
      if (!expand_sequence_set(value, answer.all)) return std::nullopt;
    } else if (util::ascii_equal_ignoring_case(word, "COUNT")) {
      answer.count = read_number(value);
      if (!answer.count) return std::nullopt;
    } else if (util::ascii_equal_ignoring_case(word, "MIN")) {
      answer.min = read_number(value);
      if (!answer.min) return std::nullopt;
    } else if (util::ascii_equal_ignoring_case(word, "MAX")) {
      answer.max = read_number(value);
      if (!answer.max) return std::nullopt;
    } else if (value.starts_with('(')) {
      // Return data of an extension this reader does not know: a list, skipped.
      const auto close = line->find(')');
      // next_word stops at a blank, so `value` may be only the start of the list. In "X (1 2)
      // COUNT 4" it is "(1", and the line is cut behind the parenthesis so that COUNT is the next
      // name.
      if (!value.ends_with(')') && close == std::string_view::npos) return std::nullopt;
      if (!value.ends_with(')')) line->remove_prefix(close + 1);
    }
    // Any other single value (MODSEQ n and the like) is skipped.
    word = next_word(*line);
  }
  return answer;
}

std::optional<FetchRecord> read_fetch(const Response& response) {
  if (response.kind != ResponseKind::untagged || response.status != Status::none) return std::nullopt;
  const auto values = response_values(response);
  // The number comes before the keyword here: 12 FETCH (UID 7 FLAGS (\Seen)).
  if (!values || values->size() != 3 || !is_word(item(*values, 1), "FETCH")) return std::nullopt;
  const std::optional<std::uint32_t> sequence = read_number((*values)[0].text);
  const Value& items = (*values)[2];
  if (!sequence || (*values)[0].kind != Value::Kind::atom || items.kind != Value::Kind::list) return std::nullopt;
  FetchRecord record;
  record.sequence = *sequence;
  // Walks over name and value pairs; an item without a value at the end is ignored. Unknown names
  // are passed over, and so are known ones, apart from `uid`, whose value is of the wrong kind.
  for (std::size_t i = 0; i + 1 < items.items.size(); i += 2) {
    const Value& name = items.items[i];
    const Value& value = items.items[i + 1];
    if (name.kind != Value::Kind::atom) return std::nullopt;
    const std::string key = util::ascii_lower(name.text);
    if (key == "uid") {
      // A list has no text and a bad number does not parse, so in both cases `uid` stays empty and
      // the caller has to check it.
      record.uid = read_number(value.text);
    } else if (key == "flags" && value.kind == Value::Kind::list) {
      for (const Value& flag : value.items) {
        // "\*" is not a flag that a mail can carry, so it is left out.
        if (flag.kind != Value::Kind::list && flag.text != "\\*") record.flags.push_back(flag.text);
      }
    } else if (key == "internaldate" && value.kind == Value::Kind::string) {
      record.internal_date = value.text;
    } else if (key == "rfc822.size" && value.kind == Value::Kind::atom) {
      record.size = read_number64(value.text);
    } else if (key.starts_with("body[") && !record.body && value.kind == Value::Kind::string) {
      // The first body section wins. A body of NIL is an atom and leaves the field empty, which
      // keeps it apart from an empty string.
      record.body = value.text;
    }
  }
  return record;
}

std::optional<std::uint32_t> read_uidvalidity(const Response& response) {
  if (response.kind != ResponseKind::untagged || response.status != Status::ok) return std::nullopt;
  std::string_view code = response.code;
  // The blank belongs to the word, so a longer code name with the same beginning does not match.
  // The size test also asks for at least one character behind it.
  constexpr std::string_view word = "UIDVALIDITY ";
  if (code.size() <= word.size() || !util::ascii_equal_ignoring_case(code.substr(0, word.size()), word)) {
    return std::nullopt;
  }
  return read_number(code.substr(word.size()));
}

// Reads the local time at fixed positions, takes off the zone and formats the result again.
// "17-Jul-1996 02:44:25 -0700" has an offset of -25200 seconds, and subtracting it gives
// 1996-07-17T09:44:25Z.
std::optional<std::string> internal_date_utc(std::string_view text) {
  // "dd-Mon-yyyy hh:mm:ss +zzzz" with the day as two digits, or a blank or
  // nothing and one digit.
  if (text.starts_with(' ')) text.remove_prefix(1);
  const auto dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 2) return std::nullopt;
  const std::string_view day_text = text.substr(0, dash);
  text.remove_prefix(dash + 1);
  // Has to come before the fixed positions are read: with exactly 23 characters, every index and
  // substr below lies inside the text.
  if (text.size() != 3 + 1 + 4 + 1 + 8 + 1 + 5) return std::nullopt;
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (std::size_t m = 0; m < months.size(); ++m) {
    if (util::ascii_equal_ignoring_case(text.substr(0, 3), months[m])) month = static_cast<int>(m) + 1;
  }
  const auto number = [](std::string_view digits) -> std::optional<int> {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int value = 0;
    // The result needs no check, since callers pass at most four digits, all tested above.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  };
  const auto day = number(day_text);
  const auto year = number(text.substr(4, 4));
  const auto hour = number(text.substr(9, 2));
  const auto minute = number(text.substr(12, 2));
  const auto second = number(text.substr(15, 2));
  const auto zone = number(text.substr(19, 4));
  const char sign = text[18];
  // Second 60 is allowed for leap seconds and runs over into the next minute in the sum below.
  if (month == 0 || text[3] != '-' || text[8] != ' ' || text[11] != ':' || text[14] != ':' || text[17] != ' ' ||
      (sign != '+' && sign != '-') || !day || !year || !hour || !minute || !second || !zone || *day < 1 || *day > 31 ||
      *hour > 23 || *minute > 59 || *second > 60 || *zone % 100 > 59) {
    return std::nullopt;
  }
  const std::int64_t days = util::days_from_civil(*year, month, *day);
  // The zone is hours and minutes written as one number: +0530 is 530, so 5 * 60 + 30 = 330
  // minutes or 19800 seconds.
  const std::int64_t offset = (*zone / 100 * 60 + *zone % 100) * 60 * (sign == '-' ? -1 : 1);
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  // Back to a date in UTC.
  const util::CivilTime utc = util::civil_from_unix(seconds);
  const util::CivilDate& date = utc.date;
  // The zone can push a date at the edge out of the four-digit years: 31-Dec-9999 23:00:00 -0200
  // falls into the year 10000 and gives nothing.
  if (date.year < 0 || date.year > 9999) return std::nullopt;
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(date.year),
                date.month, date.day, utc.hour, utc.minute, utc.second);
  return std::string(buffer);
}

}  // namespace providers::imap
