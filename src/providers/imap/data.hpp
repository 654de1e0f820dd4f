#pragma once
// The data of untagged IMAP responses, read into typed records: LIST,
// STATUS, SEARCH, FETCH and the UIDVALIDITY code of SELECT. Pure functions
// over a `Response`; nothing here talks to a server. A response that does
// not have the expected shape gives nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/imap/response.hpp"

namespace providers::imap {

// One value of a response's data: an atom (also numbers and NIL), a quoted
// string or literal, or a parenthesised list.
struct Value {
  enum class Kind { atom, string, list };
  Kind kind = Kind::atom;
  std::string text;          // atom or string
  std::vector<Value> items;  // list
};

// The values after "* " of an untagged response, literals in their place.
// Nothing when a quoted string or a list is left open, or the nesting is
// deeper than 64.
std::optional<std::vector<Value>> response_values(const Response& response);

// An unsigned 32-bit decimal number (digits only).
std::optional<std::uint32_t> read_number(std::string_view text);

struct ListEntry {
  std::vector<std::string> attributes;   // as sent ("\HasNoChildren", "\Sent")
  std::optional<std::string> delimiter;  // none for NIL
  std::string name;                      // exactly as sent (modified UTF-7 still encoded)
};
std::optional<ListEntry> read_list(const Response& response);

struct StatusEntry {
  std::string name;
  std::optional<std::uint32_t> messages;
  std::optional<std::uint32_t> unseen;
  std::optional<std::uint32_t> uidnext;
};
std::optional<StatusEntry> read_status(const Response& response);

// Most numbers one SEARCH or ESEARCH answer may give (64 MiB of them); an
// answer of more is unreadable, never cut short.
inline constexpr std::size_t max_search_numbers = 16 * 1024 * 1024;

// The numbers of "* SEARCH n n …" (an empty list for "* SEARCH"), read
// straight from the line: an answer of a million UIDs is one line of
// several megabytes. A closing "(MODSEQ n)" is skipped.
std::optional<std::vector<std::uint32_t>> read_search(const Response& response);

// An ESEARCH answer (RFC 4731): "* ESEARCH (TAG "A5") UID ALL 1:3,7 COUNT 4".
struct Esearch {
  std::optional<std::string> tag;  // the command's tag, when named
  bool uid = false;                // the numbers are UIDs
  std::vector<std::uint32_t> all;  // ALL with its ranges expanded, in the order sent
  std::optional<std::uint32_t> count;
  std::optional<std::uint32_t> min;
  std::optional<std::uint32_t> max;
};
// Nothing for another response, a malformed one or one of more than
// max_search_numbers numbers.
std::optional<Esearch> read_esearch(const Response& response);

struct FetchRecord {
  std::uint32_t sequence = 0;
  std::optional<std::uint32_t> uid;
  std::vector<std::string> flags;  // as sent, "\*" left out
  std::optional<std::string> internal_date;
  std::optional<std::uint64_t> size;  // RFC822.SIZE
  std::optional<std::string> body;    // the first BODY[…] item's bytes
};
std::optional<FetchRecord> read_fetch(const Response& response);

// The UIDVALIDITY of an untagged OK ("* OK [UIDVALIDITY n] …").
std::optional<std::uint32_t> read_uidvalidity(const Response& response);

// An INTERNALDATE ("05-Mar-2024 09:15:00 +0100"; the day may be one digit
// or space-padded) in UTC as "2024-03-05T08:15:00Z".
std::optional<std::string> internal_date_utc(std::string_view text);

}  // namespace providers::imap
