#pragma once
// The ids the bridge hands to the page, made from IMAP names and numbers so
// that no state is needed to keep them stable: mailbox ids "b…" and thread
// ids "t…" (hash_id), email ids "<mailbox id>.<UIDVALIDITY>.<UID>", blob ids
// (an email id, optionally "~" and a part index), and the query pairs of the
// bridge's paths.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace providers::jmap {

// The prefix followed by the first 8 bytes of SHA-256 over the text, as 16
// lower-case hex digits.
std::string hash_id(char prefix, std::string_view text);

std::string email_id(std::string_view folder, std::uint32_t uidvalidity, std::uint32_t uid);

struct EmailId {
  std::string mailbox_id;
  std::uint32_t uidvalidity = 0;
  std::uint32_t uid = 0;
};
// Exactly three parts split at "."; the first non-empty and beginning with
// "b", the others unsigned 32-bit decimal numbers (one leading "+" allowed).
std::optional<EmailId> parse_email_id(std::string_view text);

// An unsigned 32-bit decimal number, one leading "+" allowed.
std::optional<std::uint32_t> parse_u32(std::string_view text);

struct BlobId {
  std::string email_id;
  std::optional<std::uint64_t> part;
};
// The text before the first "~" and, after it, an unsigned index (digits,
// one leading "+", no overflow); anything else there names no part.
BlobId split_blob_id(std::string_view blob_id);

// The value of the first query pair whose key is `name` (both form-decoded);
// nothing without "?" or without such a key.
std::optional<std::string> query_param(std::string_view uri, std::string_view name);

}  // namespace providers::jmap
