/*
 * Parses a mail message with GMime and returns its addresses, subject, date, bodies, attachments
 * and raw bytes as one JSON object. read_eml first picks at most one plain-text and one HTML part
 * as the bodies, and then lists the remaining parts that are not multiparts as attachments, so the
 * choice must be made before that loop. If only one kind of body exists, the other is derived from
 * it. Only a failed parse gives a Failure.
 */
#include "messagefile/eml.hpp"

#include "messagefile/gobject.hpp"
#include "messagefile/mime_view.hpp"
#include "messagefile/text.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

#include <gmime/gmime.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace messagefile {
namespace {

// GMime gives a null pointer for a header or name that is absent; it becomes an empty string here.
std::string text_of(const char* text) { return text == nullptr ? std::string() : utf8_lossy(text); }

// Works in one pass, so an entity it has written is not escaped again. Carriage returns are
// dropped, so "a\r\nb" gives a single <br> between a and b.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "<br>\n";
        break;
      case '\r':
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string text_to_html(std::string_view text) { return "<html><body>" + escape_html(text) + "</body></html>"; }

nlohmann::json eml_attachment_json(GMimeObject* part) {
  const std::string name = part_file_name(part).value_or("Anhang");
  // A part without a Content-Type header is taken as bytes here.
  const std::string type =
      g_mime_object_get_header(part, "Content-Type") != nullptr ? part_content_type(part) : "application/octet-stream";
  // The size reported below is that of the decoded content, not of its base64 form, which is about
  // a third longer.
  const std::string content = decoded_content(part);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  return {{"base64", util::encode_base64(bytes)}, {"name", name}, {"size", content.size()}, {"type", type}};
}

// Flattens groups: the members enter the list in place of the group, whose own name is not kept.
// The depth starts at 0 and groups nested beyond 16 levels are dropped, which bounds the recursion
// on hostile or damaged headers.
void append_addresses(nlohmann::json& list, InternetAddressList* header, int depth) {
  if (header == nullptr || depth > 16) return;
  const int count = internet_address_list_length(header);
  for (int i = 0; i < count; ++i) {
    // The address still belongs to the list, so it is not released here.
    InternetAddress* address = internet_address_list_get_address(header, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      append_addresses(list, internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), depth + 1);
    } else {
      list.push_back(eml_address_json(address));
    }
  }
}

}  // namespace

// An address that is not a mailbox has no address text and gets an empty email, with its name
// kept.
nlohmann::json eml_address_json(InternetAddress* address) {
  std::string email;
  if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
    email = text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
  }
  return {{"email", email}, {"name", text_of(internet_address_get_name(address))}};
}

nlohmann::json eml_address_list(InternetAddressList* header) {
  nlohmann::json list = nlohmann::json::array();
  append_addresses(list, header, 0);
  return list;
}

util::Result<nlohmann::json> read_eml(std::span<const std::uint8_t> bytes) {
  const std::optional<MimeView> view = MimeView::parse(bytes);
  if (!view) return util::Failure{"unreadable"};
  GMimeMessage* message = view->message();

  // The first plain-text and the first HTML part of the message's body.
  GMimeObject* text_part = nullptr;
  GMimeObject* html_part = nullptr;
  // The body list can also hold parts of other types, so the first one that really is text/plain
  // is taken; the HTML loop does the same for text/html.
  for (const std::size_t index : view->text_body()) {
    if (part_content_type(view->parts()[index]) == "text/plain") {
      text_part = view->parts()[index];
      break;
    }
  }
  for (const std::size_t index : view->html_body()) {
    if (part_content_type(view->parts()[index]) == "text/html") {
      html_part = view->parts()[index];
      break;
    }
  }
  nlohmann::json attachments = nlohmann::json::array();
  for (GMimeObject* part : view->parts()) {
    // Compares pointers, so exactly the two chosen parts are left out. A second plain-text part
    // therefore shows up as an attachment.
    if (is_multipart(part) || part == text_part || part == html_part) continue;
    attachments.push_back(eml_attachment_json(part));
  }

  // null stands for a missing body, which differs from an empty one: an empty text part still
  // counts as present.
  nlohmann::json text = nullptr;
  nlohmann::json html = nullptr;
  if (text_part != nullptr) text = part_content(text_part);
  if (html_part != nullptr) html = part_content(html_part);
  // At most one of these two lines acts: once HTML has been made from the text, text is not null
  // and is not derived back. A message with neither part keeps null for both.
  if (html.is_null() && text.is_string()) html = text_to_html(text.get<std::string>());
  if (text.is_null() && html.is_string()) text = utf8_lossy(html_to_text(html.get<std::string>()));

  // raw holds the input bytes as given, not a message written anew from the parsed parts.
  return nlohmann::json{{"attachments", std::move(attachments)},
                        {"cc", eml_address_list(g_mime_message_get_cc(message))},
                        {"date", message_date(message)},
                        {"from", eml_address_list(g_mime_message_get_from(message))},
                        {"html", std::move(html)},
                        {"raw", util::encode_base64(bytes)},
                        {"subject", text_of(g_mime_message_get_subject(message))},
                        {"text", std::move(text)},
                        {"to", eml_address_list(g_mime_message_get_to(message))}};
}

}  // namespace messagefile
