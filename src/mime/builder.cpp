/*
 * Translates a JSON email into the header and part structures that write_message turns into bytes.
 * build_message first collects the checked headers, then fetches the attachments through the
 * caller's lookup, and last nests texts and attachments into one tree of parts. The helpers return
 * the first failure they meet and build_message hands it on, so no partial message comes out. A
 * missing text or list counts as empty or gets a default, but an attachment needs its id and its
 * bytes.
 */
#include "mime/builder.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "mime/writer.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace mime {
namespace {

using nlohmann::json;

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and count as
// below 0x20. Tab, CR and LF are refused too.
bool has_control(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// Addresses, ids and names cannot be encoded or folded: one that is too
// long for a line of its own, or holds a control byte, is refused.
bool unwritable_token(std::string_view text) { return text.size() > longest_token || has_control(text); }

// Addresses go out in angle brackets and cannot be encoded: refuse what
// would end the brackets or the header line.
util::Result<std::vector<Address>> addresses_of(const json& object, const char* name) {
  std::vector<Address> list;
  const json* array = util::json_member(object, name);
  if (array == nullptr || !array->is_array()) return list;
  for (const json& element : *array) {
    std::optional<std::string> email = address_email(element);
    // An entry without an address is skipped, whereas a malformed address fails the whole message.
    if (!email) continue;
    if (unwritable_token(*email) || email->find_first_of("<>") != std::string::npos) {
      return util::Failure{"Ungueltige Adresse"};
    }
    list.push_back(Address{std::move(*email), util::json_text(element, "name").value_or("")});
  }
  return list;
}

// Entries that are not strings are skipped, but one id that cannot be written fails the message.
// The ids keep their given order, which carries the thread in References.
util::Result<std::vector<std::string>> ids_of(const json& object, const char* name) {
  std::vector<std::string> ids;
  const json* array = util::json_member(object, name);
  if (array == nullptr || !array->is_array()) return ids;
  for (const json& element : *array) {
    if (!element.is_string()) continue;
    std::string id = element.get<std::string>();
    if (unwritable_token(id)) return util::Failure{"Ungueltige Nachrichtenkennung"};
    ids.push_back(std::move(id));
  }
  return ids;
}

// Accepts printable ASCII without the space, 33 to 126. A colon, which would end the name early,
// lies in that range but cannot arrive here because extra_headers cuts the name at its first
// colon.
bool valid_header_name(std::string_view name) {
  if (name.empty() || name.size() > longest_token) return false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 33 || b > 126) return false;
  }
  return true;
}

// A raw value may hold folds (a line break followed by a space or tab); any
// other line break would start a header of its own.
bool only_folds(std::string_view value) {
  // For "a\r\n b" the CR must be followed by LF, the index moves onto the LF, and the space after
  // it makes this a fold. A bare LF before a blank passes as well, while a lone CR or a break at
  // the very end is refused.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r') {
      if (i + 1 >= value.size() || value[i + 1] != '\n') return false;
      ++i;
    } else if (value[i] != '\n') {
      continue;
    }
    if (i + 1 >= value.size() || (value[i + 1] != ' ' && value[i + 1] != '\t')) return false;
  }
  return true;
}

// These two decide how the body is read; from outside they would break it.
bool reserved_header(std::string_view name) {
  return util::ascii_equal_ignoring_case(name, "Content-Type") ||
         util::ascii_equal_ignoring_case(name, "Content-Transfer-Encoding");
}

util::Result<std::vector<Header>> extra_headers(const json& email) {
  std::vector<Header> headers;
  if (!email.is_object()) return headers;
  constexpr std::string_view prefix = "header:";
  // nlohmann::json keeps object members in ascending byte order of the keys.
  for (const auto& [key, value] : email.items()) {
    if (!std::string_view(key).starts_with(prefix)) continue;
    std::string_view name = std::string_view(key).substr(prefix.size());
    // A suffix after the name is cut off: "header:X-Note:asText" yields "X-Note". Without a colon,
    // find gives npos and the whole name stays.
    name = name.substr(0, name.find(':'));
    // These are left out silently, before the checks below, so they cannot make the message fail.
    if (util::ascii_lower(name).starts_with("x-quelmar")) continue;
    if (!value.is_string()) continue;
    if (!valid_header_name(name)) return util::Failure{"Ungueltiger Kopfzeilenname"};
    if (reserved_header(name)) return util::Failure{"Kopfzeile nicht erlaubt"};
    std::string text = value.get<std::string>();
    if (!only_folds(text)) return util::Failure{"Zeilenumbruch in Kopfzeile"};
    headers.push_back(Header{std::string(name), RawText{std::move(text)}});
  }
  return headers;
}

util::Result<std::vector<Header>> message_headers(const json& email) {
  std::vector<Header> headers;
  auto from = addresses_of(email, "from");
  if (!from) return util::Failure{from.failure()};
  // From is written even with an empty list, unlike the address fields below.
  headers.push_back(Header{"From", AddressList{std::move(from).value()}});
  for (const auto& [header, name] : {std::pair{"To", "to"}, {"Cc", "cc"}, {"Bcc", "bcc"}, {"Reply-To", "replyTo"}}) {
    auto list = addresses_of(email, name);
    if (!list) return util::Failure{list.failure()};
    if (!list.value().empty()) headers.push_back(Header{header, AddressList{std::move(list).value()}});
  }
  headers.push_back(Header{"Subject", PlainText{util::json_text(email, "subject").value_or("")}});
  for (const auto& [header, name] : {std::pair{"In-Reply-To", "inReplyTo"}, {"References", "references"}}) {
    auto ids = ids_of(email, name);
    if (!ids) return util::Failure{ids.failure()};
    if (!ids.value().empty()) headers.push_back(Header{header, MessageIdList{std::move(ids).value()}});
  }
  auto extra = extra_headers(email);
  if (!extra) return util::Failure{extra.failure()};
  for (Header& header : extra.value()) headers.push_back(std::move(header));
  return headers;
}

// Kept apart because root_part puts inline parts next to the HTML text, if there is one, and the
// others at the outermost level.
struct Attachments {
  std::vector<Part> inline_parts;
  std::vector<Part> attached;
};

// MessageIdList values get their brackets from the writer, so an id that brings its own must lose
// them first: "<a@b>" has start 1 and end 3, which leaves "a@b".
std::string without_angle_brackets(std::string_view id) {
  const std::size_t start = id.find_first_not_of("<>");
  if (start == std::string_view::npos) return "";
  const std::size_t end = id.find_last_not_of("<>");
  return std::string(id.substr(start, end - start + 1));
}

util::Result<Attachments> attachments_of(const json& email, const BlobLookup& lookup) {
  Attachments result;
  const json* array = util::json_member(email, "attachments");
  if (array == nullptr || !array->is_array()) return result;
  for (const json& attachment : *array) {
    const std::optional<std::string> blob_id = util::json_text(attachment, "blobId");
    if (!blob_id) return util::Failure{"Anhang ohne Kennung"};
    // An empty lookup counts as having no bytes; calling an empty std::function would throw.
    std::optional<util::Bytes> bytes = lookup ? lookup(*blob_id) : std::nullopt;
    if (!bytes) return util::Failure{"Anhang fehlt"};
    const std::string type = util::json_text(attachment, "type").value_or("application/octet-stream");
    if (unwritable_token(type)) return util::Failure{"Ungueltiger Inhaltstyp"};
    const std::string name = util::json_text(attachment, "name").value_or("Anhang");
    Part part;
    part.headers.push_back(Header{"Content-Type", ContentType{type, {}}});
    // A missing disposition compares unequal, so such an attachment is treated as an ordinary one.
    if (util::json_text(attachment, "disposition") == "inline") {
      // Without a cid the name is used, which is why the length and control check comes after the
      // choice.
      const std::string cid = without_angle_brackets(util::json_text(attachment, "cid").value_or(name));
      if (unwritable_token(cid)) return util::Failure{"Ungueltige Nachrichtenkennung"};
      part.headers.push_back(Header{"Content-Disposition", ContentType{"inline", {{"filename", name}}}});
      part.headers.push_back(Header{"Content-ID", MessageIdList{{cid}}});
      part.body = RawBody{std::move(*bytes)};
      result.inline_parts.push_back(std::move(part));
    } else {
      part.headers.push_back(Header{"Content-Disposition", ContentType{"attachment", {{"filename", name}}}});
      part.body = RawBody{std::move(*bytes)};
      result.attached.push_back(std::move(part));
    }
  }
  return result;
}

// The `value` of the `bodyValues` entry named by the first element of the
// given body list.
std::optional<std::string> body_text(const json& email, const char* list_name) {
  const json* list = util::json_member(email, list_name);
  if (list == nullptr || !list->is_array() || list->empty()) return std::nullopt;
  const std::optional<std::string> part_id = util::json_text(list->front(), "partId");
  const json* values = util::json_member(email, "bodyValues");
  if (!part_id || values == nullptr) return std::nullopt;
  const json* entry = util::json_member(*values, part_id->c_str());
  if (entry == nullptr) return std::nullopt;
  return util::json_text(*entry, "value");
}

Part text_part(const char* type, std::string text) {
  Part part;
  part.headers.push_back(Header{"Content-Type", ContentType{type, {{"charset", "utf-8"}}}});
  part.body = TextBody{std::move(text)};
  return part;
}

Part multipart(const char* type, std::vector<Part> children) {
  Part part;
  part.headers.push_back(Header{"Content-Type", ContentType{type, {}}});
  part.body = Multipart{std::move(children)};
  return part;
}

// Builds the tree from the inside out. With plain text, HTML, one inline image and one attachment
// the result is mixed(alternative(plain, related(html, image)), attachment). The related level
// needs inline parts beside HTML, alternative needs both texts, and mixed needs at least one part
// outside the HTML. The attachments are taken by value because their parts are moved into the
// tree.
Part root_part(const json& email, Attachments attachments) {
  const std::optional<std::string> plain = body_text(email, "textBody");
  const std::optional<std::string> html = body_text(email, "htmlBody");

  std::optional<Part> html_part;
  if (html) {
    html_part = text_part("text/html", *html);
    if (!attachments.inline_parts.empty()) {
      std::vector<Part> related;
      related.push_back(std::move(*html_part));
      for (Part& part : attachments.inline_parts) related.push_back(std::move(part));
      // Moved-from parts still count as elements; without clearing, the test below would wrap the
      // body in multipart/mixed and add their remains again.
      attachments.inline_parts.clear();
      html_part = multipart("multipart/related", std::move(related));
    }
  }
  std::optional<Part> body;
  if (plain && html_part) {
    std::vector<Part> alternatives;
    // Readers take the last alternative they can show, so plain text goes before HTML.
    alternatives.push_back(text_part("text/plain", *plain));
    alternatives.push_back(std::move(*html_part));
    body = multipart("multipart/alternative", std::move(alternatives));
  } else if (plain) {
    body = text_part("text/plain", *plain);
  } else if (html_part) {
    body = std::move(html_part);
  }

  // Inline parts left over here had no HTML text to sit beside.
  if (attachments.attached.empty() && attachments.inline_parts.empty()) {
    // A message with neither text nor attachments still needs a body and gets a single line break.
    return body ? std::move(*body) : text_part("text/plain", "\n");
  }
  std::vector<Part> mixed;
  if (body) mixed.push_back(std::move(*body));
  for (Part& part : attachments.inline_parts) mixed.push_back(std::move(part));
  for (Part& part : attachments.attached) mixed.push_back(std::move(part));
  return multipart("multipart/mixed", std::move(mixed));
}

}  // namespace

std::optional<std::string> address_email(const json& address) { return util::json_text(address, "email"); }

// Headers are checked before the attachments, so a bad address fails without a single lookup.
util::Result<util::Bytes> build_message(const json& email, const BlobLookup& lookup) {
  auto headers = message_headers(email);
  if (!headers) return util::Failure{headers.failure()};
  auto attachments = attachments_of(email, lookup);
  if (!attachments) return util::Failure{attachments.failure()};
  const Part root = root_part(email, std::move(attachments).value());
  return write_message(headers.value(), root);
}

}  // namespace mime
