#include "messagefile/eml.hpp"

#include "messagefile/gobject.hpp"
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

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string text_of(const char* text) { return text == nullptr ? std::string() : utf8_lossy(text); }

// Transfer encoding removed, nothing else changed.
std::string decoded_content(GMimeObject* object) {
  Owned<GMimeStream> sink(g_mime_stream_mem_new());
  if (GMIME_IS_PART(object)) {
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object))) {
      g_mime_data_wrapper_write_to_stream(content, sink.get());
    }
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
      g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, sink.get());
    }
  }
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  return array == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// A text part's content in UTF-8, converted from its declared charset.
std::string part_text(GMimeObject* part) {
  if (GMIME_IS_TEXT_PART(part)) {
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    if (text != nullptr) {
      std::string out = utf8_lossy(text);
      g_free(text);
      return out;
    }
  }
  return utf8_lossy(decoded_content(part));
}

bool has_type(GMimeObject* object, const char* type, const char* subtype) {
  GMimeContentType* content_type = g_mime_object_get_content_type(object);
  return content_type != nullptr && g_mime_content_type_is_type(content_type, type, subtype);
}

bool is_attachment_disposition(GMimeObject* object) {
  const char* disposition = g_mime_object_get_disposition(object);
  return disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// The parts that make up the message's first body: at most one plain-text
// and one HTML part.
struct Body {
  GMimeObject* text = nullptr;
  GMimeObject* html = nullptr;
  bool found() const { return text != nullptr || html != nullptr; }
};

Body first_body(GMimeObject* object, int depth = 0) {
  Body body;
  if (depth > 64) return body;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    if (has_type(object, "multipart", "alternative")) {
      // Both forms of one body: the first of each kind wins.
      for (int i = 0; i < count; ++i) {
        const Body inner = first_body(g_mime_multipart_get_part(multipart, i), depth + 1);
        if (body.text == nullptr) body.text = inner.text;
        if (body.html == nullptr) body.html = inner.html;
      }
      return body;
    }
    if (has_type(object, "multipart", "encrypted")) return body;
    for (int i = 0; i < count && !body.found(); ++i) {
      body = first_body(g_mime_multipart_get_part(multipart, i), depth + 1);
    }
    return body;
  }
  if (!GMIME_IS_PART(object) || is_attachment_disposition(object)) return body;
  if (has_type(object, "text", "plain")) body.text = object;
  if (has_type(object, "text", "html")) body.html = object;
  return body;
}

// Every leaf part and every embedded message, in document order.
void leaf_parts(GMimeObject* object, std::vector<GMimeObject*>& out, int depth = 0) {
  if (depth > 64) return;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) leaf_parts(g_mime_multipart_get_part(multipart, i), out, depth + 1);
  } else if (GMIME_IS_PART(object) || GMIME_IS_MESSAGE_PART(object)) {
    out.push_back(object);
  }
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br>\n"; break;
      case '\r': break;
      default: out += c;
    }
  }
  return out;
}

std::string text_to_html(std::string_view text) {
  return "<html><body>" + escape_html(text) + "</body></html>";
}

void append_code_point(std::string& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char buffer[8];
  const int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buffer);
  out.append(buffer, static_cast<std::size_t>(n));
}

// A plain reading of HTML: tags dropped (line breaks for block ends),
// script, style and head contents dropped, common entities decoded.
std::string html_to_text(std::string_view html) {
  static const std::set<std::string> breaking = {"br", "/p", "/div", "/tr", "/li", "/h1", "/h2", "/h3",
                                                  "/h4", "/h5", "/h6", "/blockquote", "/table", "p", "hr"};
  static const std::set<std::string> hidden = {"script", "style", "head", "title"};
  std::string out;
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      const auto end = html.find('>', i);
      if (end == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, end - i - 1);
      std::string name;
      for (char t : tag) {
        if (t == ' ' || t == '\t' || t == '\n' || t == '\r' || t == '>' || (t == '/' && !name.empty())) break;
        name += static_cast<char>(g_ascii_tolower(t));
      }
      i = end + 1;
      if (hidden.contains(name)) {
        const std::string closing = "</" + name;
        std::size_t at = i;
        while ((at = html.find("</", at)) != std::string_view::npos &&
               !util::ascii_equal_ignoring_case(html.substr(at, closing.size()), closing)) {
          at += 2;
        }
        const auto close_end = at == std::string_view::npos ? at : html.find('>', at);
        i = close_end == std::string_view::npos ? html.size() : close_end + 1;
      } else if (breaking.contains(name)) {
        out += '\n';
      }
      continue;
    }
    if (c == '&') {
      const auto semi = html.find(';', i);
      if (semi != std::string_view::npos && semi - i <= 10) {
        const std::string_view entity = html.substr(i + 1, semi - i - 1);
        static const std::pair<std::string_view, std::string_view> named[] = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
        bool done = false;
        for (const auto& [key, value] : named) {
          if (entity == key) {
            out += value;
            done = true;
          }
        }
        if (!done && entity.size() > 1 && entity[0] == '#') {
          const bool hex = entity[1] == 'x' || entity[1] == 'X';
          const std::string digits(entity.substr(hex ? 2 : 1));
          char* stop = nullptr;
          const unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
          if (!digits.empty() && stop != nullptr && *stop == '\0') {
            append_code_point(out, cp);
            done = true;
          }
        }
        if (done) {
          i = semi + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// The Date header as written: local fields with their offset.
nlohmann::json date_json(GDateTime* date) {
  if (date == nullptr) return nullptr;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", g_date_time_get_year(date),
                g_date_time_get_month(date), g_date_time_get_day_of_month(date), g_date_time_get_hour(date),
                g_date_time_get_minute(date), g_date_time_get_second(date));
  std::string text = buffer;
  const long long offset_minutes = g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE;
  if (offset_minutes == 0) return text + "Z";
  const long long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return text + buffer;
}

nlohmann::json eml_attachment_json(GMimeObject* part) {
  std::string name;
  if (const char* filename = g_mime_object_get_content_disposition_parameter(part, "filename")) {
    name = utf8_lossy(filename);
  } else if (const char* type_name = g_mime_object_get_content_type_parameter(part, "name")) {
    name = utf8_lossy(type_name);
  } else {
    name = "Anhang";
  }
  std::string type = "application/octet-stream";
  if (g_mime_object_get_header(part, "Content-Type") != nullptr) {
    GMimeContentType* content_type = g_mime_object_get_content_type(part);
    const char* media = content_type ? g_mime_content_type_get_media_type(content_type) : nullptr;
    const char* sub = content_type ? g_mime_content_type_get_media_subtype(content_type) : nullptr;
    type = text_of(media) + "/" + (sub != nullptr && *sub != '\0' ? text_of(sub) : std::string("octet-stream"));
  }
  const std::string content = decoded_content(part);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  return {{"base64", util::encode_base64(bytes)}, {"name", name}, {"size", content.size()}, {"type", type}};
}

void append_addresses(nlohmann::json& list, InternetAddressList* header, int depth) {
  if (header == nullptr || depth > 16) return;
  const int count = internet_address_list_length(header);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(header, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      append_addresses(list, internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), depth + 1);
    } else {
      list.push_back(eml_address_json(address));
    }
  }
}

}  // namespace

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
  ensure_gmime();
  Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return util::Failure{"unreadable"};

  GMimeObject* root = g_mime_message_get_mime_part(message.get());
  const Body body = root != nullptr ? first_body(root) : Body{};
  nlohmann::json attachments = nlohmann::json::array();
  if (root != nullptr) {
    std::vector<GMimeObject*> parts;
    leaf_parts(root, parts);
    for (GMimeObject* part : parts) {
      if (part == body.text || part == body.html) continue;
      attachments.push_back(eml_attachment_json(part));
    }
  }

  nlohmann::json text = nullptr;
  nlohmann::json html = nullptr;
  if (body.text != nullptr) text = part_text(body.text);
  if (body.html != nullptr) html = part_text(body.html);
  if (html.is_null() && text.is_string()) html = text_to_html(text.get<std::string>());
  if (text.is_null() && html.is_string()) text = utf8_lossy(html_to_text(html.get<std::string>()));

  return nlohmann::json{{"attachments", std::move(attachments)},
                        {"cc", eml_address_list(g_mime_message_get_cc(message.get()))},
                        {"date", date_json(g_mime_message_get_date(message.get()))},
                        {"from", eml_address_list(g_mime_message_get_from(message.get()))},
                        {"html", std::move(html)},
                        {"raw", util::encode_base64(bytes)},
                        {"subject", text_of(g_mime_message_get_subject(message.get()))},
                        {"text", std::move(text)},
                        {"to", eml_address_list(g_mime_message_get_to(message.get()))}};
}

}  // namespace messagefile
