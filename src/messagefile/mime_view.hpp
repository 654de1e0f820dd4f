#pragma once
// One reading of an RFC 5322 message through GMime, shared by every module
// that shows mail: the flat part list (document order, 0 the root, multipart
// containers included), the body and attachment lists of RFC 8621, names,
// content ids, decoded contents, header values and HTML read as text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "messagefile/gobject.hpp"

typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeObject GMimeObject;
typedef struct _InternetAddressList InternetAddressList;

namespace messagefile {

class MimeView {
 public:
  // Nothing when GMime does not read the bytes as a message.
  static std::optional<MimeView> parse(std::span<const std::uint8_t> bytes);
  static std::optional<MimeView> parse(std::string_view bytes);

  GMimeMessage* message() const { return message_.get(); }
  // Every part in document order; a multipart container before its parts,
  // an embedded message as one part. Empty when the message has no body.
  const std::vector<GMimeObject*>& parts() const { return parts_; }
  // Indexes into parts(), as RFC 8621 section 4.1.4 assigns them.
  const std::vector<std::size_t>& text_body() const { return text_body_; }
  const std::vector<std::size_t>& html_body() const { return html_body_; }
  const std::vector<std::size_t>& attachments() const { return attachments_; }

  // The raw value of the last header of that name on the message (what
  // follows the colon, folded lines included), untrimmed.
  std::optional<std::string> raw_header(std::string_view name) const;

 private:
  Owned<GMimeMessage> message_;
  std::vector<GMimeObject*> parts_;
  std::vector<std::size_t> text_body_;
  std::vector<std::size_t> html_body_;
  std::vector<std::size_t> attachments_;
};

// "type/subtype" in lower case, without parameters, from the part's
// Content-Type header ("octet-stream" when it names no subtype); without the
// header "text/plain" for a text part, else "application/octet-stream".
std::string part_content_type(GMimeObject* part);
bool is_multipart(GMimeObject* part);
// The content with the transfer encoding removed; text parts converted from
// their charset to UTF-8; empty for a multipart container.
std::string part_content(GMimeObject* part);
// The text of a part as UTF-8: a UTF-8 part as it stands, any other
// charset converted; bytes that are no UTF-8 become U+FFFD, which
// `encoding_problem` then says.
struct TextContent {
  std::string text;
  bool encoding_problem = false;
};
TextContent text_content(GMimeObject* part);
// Transfer decoding only (an embedded message as written).
std::string decoded_content(GMimeObject* part);
// Content-Disposition filename, else Content-Type name.
std::optional<std::string> part_file_name(GMimeObject* part);
// The disposition type in lower case.
std::optional<std::string> part_disposition(GMimeObject* part);
// The Content-ID without angle brackets.
std::optional<std::string> part_content_id(GMimeObject* part);

// A plain reading of HTML: tags dropped (line breaks for block ends),
// script, style and head contents dropped, common entities decoded.
std::string html_to_text(std::string_view html);

// The message's Date as RFC 3339 text in its own offset ("Z" for zero), or
// null.
nlohmann::json message_date(GMimeMessage* message);

// The decoded Subject; nothing without the header.
std::optional<std::string> message_subject(const MimeView& view);

struct MailAddress {
  std::optional<std::string> name;  // decoded display name
  std::string email;                // "" when missing
};
// The addresses of an address header (members of groups in their place);
// nothing without the header.
std::optional<std::vector<MailAddress>> address_header(const MimeView& view, const char* header);
// The addresses of an address header's value (raw, folds allowed).
std::vector<MailAddress> address_list(const std::string& value);

// Subject and From of a bare header block (such as a fetch of those two
// fields), decoded as a message's would be, without parsing a message.
struct HeaderFields {
  std::optional<std::string> subject;
  std::optional<std::vector<MailAddress>> from;
};
HeaderFields header_fields(std::string_view block);

// The Message-ID without angle brackets.
std::optional<std::string> message_id(const MimeView& view);
// The ids of a header such as References or In-Reply-To; nothing without the
// header.
std::optional<std::vector<std::string>> id_list_header(const MimeView& view, const char* header);

}  // namespace messagefile
