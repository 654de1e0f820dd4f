#pragma once
// The message writer: a header list and a tree of MIME parts become the text
// of an Internet message (RFC 5322 with MIME, CRLF line ends). The writer adds
// "Message-ID", "Date" and "MIME-Version", picks multipart boundaries and the
// transfer encoding of every leaf, and encodes and folds header values.
//
// No text handed in ever becomes a header line break: plain texts and
// attribute values that hold CR or LF are written as encoded words; display
// names, addresses, message ids, raw texts, type and header names are
// written with their CR and LF bytes left out (a folded raw text thus comes
// out unfolded). Callers that take such values from outside should refuse
// them first where leaving bytes out would change their meaning (the builder
// does).
//
// No line is longer than 998 octets and no encoded word longer than 75
// characters: long display names and texts become several encoded words,
// long attribute values RFC 2231 continuations, and a raw text that cannot
// be folded short enough (or holds a control byte) goes out as encoded words.
// Addresses and message ids longer than `longest_token` are left out, NUL
// bytes of names, addresses and ids too; header and type names are the
// caller's to keep within `longest_token`. No NUL is ever written as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "util/base64.hpp"

namespace mime {

// Longest address, message id, header or type name (without brackets) that
// fits a line of its own.
inline constexpr std::size_t longest_token = 900;

// An e-mail address with an optional display name (empty: none).
struct Address {
  std::string email;
  std::string name;
};

struct AddressList {
  std::vector<Address> addresses;
};

// Message ids without angle brackets.
struct MessageIdList {
  std::vector<std::string> ids;
};

// A text that is encoded (RFC 2047) when it needs to be.
struct PlainText {
  std::string text;
};

// A text written as it is, only folded when a line grows long.
struct RawText {
  std::string text;
};

struct Attribute {
  std::string name;
  std::string value;
};

// "Content-Type" and "Content-Disposition": the type and its attributes.
struct ContentType {
  std::string type;
  std::vector<Attribute> attributes;
};

using HeaderValue = std::variant<AddressList, MessageIdList, PlainText, RawText, ContentType>;

struct Header {
  std::string name;  // written with the case given
  HeaderValue value;
};

struct Part;

// A body meant to be read; it is sent by the text rules.
struct TextBody {
  std::string text;
};

// Bytes as they are; text/* types are sent by the text rules, others base64.
struct RawBody {
  util::Bytes bytes;
};

struct Multipart {
  std::vector<Part> parts;
};

struct Part {
  std::vector<Header> headers;
  std::variant<TextBody, RawBody, Multipart> body;
};

// The whole message. Adds "Message-ID", "Date" and "MIME-Version" unless the
// list holds a header of exactly that name, and a boundary to every multipart
// whose "Content-Type" has none.
util::Bytes write_message(const std::vector<Header>& headers, const Part& root);

// RFC 5322 date of the given Unix time in UTC, e.g. "Tue, 5 Mar 2024 09:04:07 +0000".
std::string rfc5322_date(std::int64_t unix_seconds);

}  // namespace mime
