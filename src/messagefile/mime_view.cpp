/*
 * Parses message bytes with GMime into a flat list of part pointers, then sorts the indexes of
 * those parts into text body, HTML body and attachments. The flattening has to come first, because
 * the body walk works out the positions of children from that order alone. The remaining functions
 * read one part, one header or a bare header block on demand and hand back copies. The part
 * pointers are borrowed from the message a view owns, so they must not be used after that view is
 * gone.
 */
#include "messagefile/mime_view.hpp"

#include <gmime/gmime.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "messagefile/text.hpp"
#include "util/text.hpp"

namespace messagefile {
namespace {

// Levels 0 to 64 are taken in and a part at level 65 is left out, which bounds the recursion on
// deeply nested messages.
constexpr int max_depth = 64;

// GMime must be initialised before its first use. Threads that arrive together wait until the one
// call has finished. Functions that can run before a view was parsed call this themselves.
void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// GMime reports a missing text as null, which must not reach a std::string constructor.
std::string text_of(const char* text) { return text == nullptr ? std::string() : utf8_lossy(text); }

// Pre-order walk: a container is stored before its children, so its first child has the next
// index. A mixed container holding an alternative (plain, html) and a PDF gives 0 mixed, 1
// alternative, 2 plain, 3 html, 4 PDF. An embedded message is no multipart, so its inner parts are
// not listed. The pointers are borrowed and take no reference.
void flatten(GMimeObject* object, std::vector<GMimeObject*>& out, int depth) {
  if (object == nullptr || depth > max_depth) return;
  out.push_back(object);
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) flatten(g_mime_multipart_get_part(multipart, i), out, depth + 1);
  }
}

// The comparison is case-sensitive, so the type must already be in lower case, as
// part_content_type returns it.
bool is_inline_media(std::string_view type) {
  return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
}

// RFC 8621 section 4.1.4, over the flat list: `first` is the index of the
// container's first child, `count` the number of its children.
struct BodyWalk {
  // Both references point into the view being built, so a walk lives only inside parse. The body
  // lists are passed to walk as pointers instead, because a branch can switch one of them off.
  const std::vector<GMimeObject*>& parts;
  std::vector<std::size_t>& attachments;

  // The index after the subtree that begins at `index`.
  std::size_t subtree_end(std::size_t index) const {
    // A leaf ends at index + 1, and a container ends where its last child's subtree ends. In a
    // list of mixed, alternative, plain, html, PDF, the alternative at 1 moves through 2 and 3 and
    // returns 4, the index of the PDF.
    GMimeObject* object = parts[index];
    std::size_t next = index + 1;
    if (GMIME_IS_MULTIPART(object)) {
      const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object));
      for (int i = 0; i < count && next < parts.size(); ++i) next = subtree_end(next);
    }
    return next;
  }

  // The two list pointers are passed by value: setting one to null affects the rest of this
  // container and what lies below it, but not the caller. Once in_alternative is true it stays
  // true for all deeper levels.
  void walk(std::vector<std::size_t> children, std::string_view multipart_type, bool in_alternative,
            std::vector<std::size_t>* html_body, std::vector<std::size_t>* text_body, int depth) {
    if (depth > max_depth) return;
    // The lengths at entry let the end of this function tell what this container added. The value
    // for a null list is never compared, since the final step needs both lists.
    const std::size_t text_length = text_body != nullptr ? text_body->size() : static_cast<std::size_t>(-1);
    const std::size_t html_length = html_body != nullptr ? html_body->size() : static_cast<std::size_t>(-1);
    for (std::size_t i = 0; i < children.size(); ++i) {
      const std::size_t index = children[i];
      GMimeObject* part = parts[index];
      const std::string type = part_content_type(part);
      // A part without the header has no value here, which compares unequal to "attachment", so it
      // can still be shown inline.
      const std::optional<std::string> disposition = part_disposition(part);
      const bool named = part_file_name(part).has_value();
      // The first child may be body text even when it has a file name. Later in a mixed container,
      // an unnamed text/plain is inline while one named notes.txt becomes an attachment, and
      // images are inline with or without a name. In a related container everything after the
      // first child is an attachment.
      const bool is_inline = disposition != "attachment" &&
                             (type == "text/plain" || type == "text/html" || is_inline_media(type)) &&
                             (i == 0 || (multipart_type != "related" && (is_inline_media(type) || !named)));
      if (GMIME_IS_MULTIPART(part)) {
        const std::string sub = type.substr(type.find('/') + 1);
        std::vector<std::size_t> inner;
        // Only direct children are collected, because subtree_end jumps over everything below each
        // one. For a mixed root whose children are an alternative with two parts and a PDF, this
        // gives 1 and 4.
        std::size_t next = index + 1;
        const int count = g_mime_multipart_get_count(GMIME_MULTIPART(part));
        for (int k = 0; k < count && next < parts.size(); ++k) {
          inner.push_back(next);
          next = subtree_end(next);
        }
        walk(std::move(inner), sub, in_alternative || sub == "alternative", html_body, text_body, depth + 1);
      } else if (is_inline) {
        // Each direct child of an alternative is one version of the same content, so it goes to
        // the list of its own type alone. A text version whose list is switched off is dropped and
        // does not become an attachment; other media do.
        if (multipart_type == "alternative") {
          if (type == "text/plain" && text_body != nullptr) {
            text_body->push_back(index);
          } else if (type == "text/html" && html_body != nullptr) {
            html_body->push_back(index);
          } else if (type != "text/plain" && type != "text/html") {
            attachments.push_back(index);
          }
          continue;
        }
        // A container inside an alternative belongs to one version as soon as its type is known.
        // For alternative (plain, mixed (html, png)), the html switches the text list off, so the
        // png joins the HTML body only. It is also listed as an attachment, because a reader of
        // the text version would otherwise not learn of it.
        if (in_alternative) {
          if (type == "text/plain") html_body = nullptr;
          if (type == "text/html") text_body = nullptr;
        }
        // With both lists active the part is shared: a lone text/plain message has index 0 in the
        // text body and in the HTML body.
        if (text_body != nullptr) text_body->push_back(index);
        if (html_body != nullptr) html_body->push_back(index);
        if ((text_body == nullptr || html_body == nullptr) && is_inline_media(type)) attachments.push_back(index);
      } else {
        attachments.push_back(index);
      }
    }
    // Runs after all children, when it is known which versions exist. An alternative with only a
    // plain part has grown the text list by one and the HTML list by none, so that index is copied
    // over. After the first copy both lists have grown, so the second condition cannot hold as
    // well.
    if (multipart_type == "alternative" && text_body != nullptr && html_body != nullptr) {
      // Only an HTML part found: it serves as text too, and the other way.
      if (text_length == text_body->size() && html_length != html_body->size()) {
        for (std::size_t k = html_length; k < html_body->size(); ++k) text_body->push_back((*html_body)[k]);
      }
      if (html_length == html_body->size() && text_length != text_body->size()) {
        for (std::size_t k = text_length; k < text_body->size(); ++k) html_body->push_back((*text_body)[k]);
      }
    }
  }
};

// Zero, surrogates and values above 0x10FFFF have no usable character and become U+FFFD, so &#0;
// and &#xD800; both give that mark. The buffer is not NUL-terminated, hence the append by length.
void append_code_point(std::string& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char buffer[8];
  const int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buffer);
  out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<MimeView> MimeView::parse(std::string_view bytes) {
  ensure_gmime();
  if (bytes.empty()) return std::nullopt;
  Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return std::nullopt;
  MimeView view;
  // The view takes the message before the parts are listed, because parts_ points into it.
  // Returning the view moves only the reference, so those pointers stay valid.
  view.message_ = std::move(message);
  flatten(g_mime_message_get_mime_part(view.message_.get()), view.parts_, 0);
  if (!view.parts_.empty()) {
    BodyWalk walk{view.parts_, view.attachments_};
    // The root is treated as the only child of an imagined mixed container, so a message with a
    // single part follows the same rules as a nested one.
    walk.walk({0}, "mixed", false, &view.html_body_, &view.text_body_, 0);
  }
  return view;
}

std::optional<MimeView> MimeView::parse(std::span<const std::uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> MimeView::raw_header(std::string_view name) const {
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message_.get()));
  if (headers == nullptr) return std::nullopt;
  // Searching from the end makes the last of several headers with the same name the one returned.
  for (int i = g_mime_header_list_get_count(headers) - 1; i >= 0; --i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* header_name = g_mime_header_get_name(header);
    if (header_name == nullptr || !util::ascii_equal_ignoring_case(header_name, name)) continue;
    const char* raw = g_mime_header_get_raw_value(header);
    // A header that exists but has no raw value gives an empty text, so that "nothing" keeps
    // meaning that the header is absent.
    return raw == nullptr ? std::string() : std::string(raw);
  }
  return std::nullopt;
}

bool is_multipart(GMimeObject* part) { return GMIME_IS_MULTIPART(part); }

std::string part_content_type(GMimeObject* part) {
  // The header itself is checked first, so that a content type object held without one does not
  // count as declared. A header with an empty media type falls through to the same defaults as a
  // missing one.
  if (g_mime_object_get_header(part, "Content-Type") != nullptr) {
    GMimeContentType* content_type = g_mime_object_get_content_type(part);
    const char* media = content_type != nullptr ? g_mime_content_type_get_media_type(content_type) : nullptr;
    const char* sub = content_type != nullptr ? g_mime_content_type_get_media_subtype(content_type) : nullptr;
    if (media != nullptr && *media != '\0') {
      return util::ascii_lower(text_of(media) + "/" +
                               (sub != nullptr && *sub != '\0' ? text_of(sub) : std::string("octet-stream")));
    }
  }
  return GMIME_IS_TEXT_PART(part) ? "text/plain" : "application/octet-stream";
}

// A leaf part is written through its data wrapper, which removes the transfer encoding. An
// embedded message is serialised whole, with its headers. A multipart matches neither branch and
// gives an empty result.
std::string decoded_content(GMimeObject* part) {
  Owned<GMimeStream> sink(g_mime_stream_mem_new());
  if (GMIME_IS_PART(part)) {
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part))) {
      g_mime_data_wrapper_write_to_stream(content, sink.get());
    }
  } else if (GMIME_IS_MESSAGE_PART(part)) {
    if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part))) {
      g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, sink.get());
    }
  }
  // The array belongs to the stream, so its bytes are copied out before sink is dropped on return.
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  return array == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(array->data), array->len);
}

TextContent text_content(GMimeObject* part) {
  if (GMIME_IS_TEXT_PART(part)) {
    // Text that says it is UTF-8 is read as it stands, each ill-formed
    // sequence becoming U+FFFD; converting it would drop those bytes and
    // the reader would never see that something is missing.
    const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
    const std::string label = charset == nullptr ? std::string() : util::ascii_lower(util::ascii_trim(charset));
    if (label == "utf-8" || label == "utf8") {
      std::string bytes = decoded_content(part);
      if (util::valid_utf8(bytes)) return {std::move(bytes), false};
      return {util::utf8_lossy(bytes), true};
    }
    // GMime converts the declared charset here and returns an allocated text, which is freed once
    // copied. Validity is tested before the lossy conversion, because the converted text would
    // pass in any case.
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    if (text != nullptr) {
      const bool valid = util::valid_utf8(text);
      std::string out = utf8_lossy(text);
      g_free(text);
      return {std::move(out), !valid};
    }
  }
  // Reached by parts that are not text and by text for which GMime returned null: the decoded
  // bytes are then read as UTF-8.
  std::string bytes = decoded_content(part);
  if (util::valid_utf8(bytes)) return {std::move(bytes), false};
  return {util::utf8_lossy(bytes), true};
}

// For parts that are not text the result is raw bytes, which need not be UTF-8; text_content is
// the choice when the result must be.
std::string part_content(GMimeObject* part) {
  if (GMIME_IS_MULTIPART(part)) return {};
  if (GMIME_IS_TEXT_PART(part)) return text_content(part).text;
  return decoded_content(part);
}

// Only null counts as missing, so an empty filename parameter still makes the part a named one for
// the body walk.
std::optional<std::string> part_file_name(GMimeObject* part) {
  if (const char* name = g_mime_object_get_content_disposition_parameter(part, "filename")) return utf8_lossy(name);
  if (const char* name = g_mime_object_get_content_type_parameter(part, "name")) return utf8_lossy(name);
  return std::nullopt;
}

std::optional<std::string> part_disposition(GMimeObject* part) {
  if (g_mime_object_get_header(part, "Content-Disposition") == nullptr) return std::nullopt;
  const char* disposition = g_mime_object_get_disposition(part);
  if (disposition == nullptr) return std::nullopt;
  return util::ascii_lower(text_of(disposition));
}

// Each bracket is removed on its own, so "<a@b>" and "a@b" give the same id and can be compared
// with each other.
std::optional<std::string> part_content_id(GMimeObject* part) {
  const char* id = g_mime_object_get_content_id(part);
  if (id == nullptr) return std::nullopt;
  std::string_view text(id);
  if (text.starts_with('<')) text.remove_prefix(1);
  if (text.ends_with('>')) text.remove_suffix(1);
  return utf8_lossy(text);
}

// One pass from left to right without building a tree. For "<p>a</p><p>b</p>" both the opening and
// the closing tags break the line, which gives "\na\n\nb\n". White space in the source is copied
// as it stands.
std::string html_to_text(std::string_view html) {
  static const std::set<std::string> breaking = {"br",  "/p",  "/div", "/tr",         "/li",    "/h1", "/h2", "/h3",
                                                 "/h4", "/h5", "/h6",  "/blockquote", "/table", "p",   "hr"};
  static const std::set<std::string> hidden = {"script", "style", "head", "title"};
  std::string out;
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      const auto end = html.find('>', i);
      // A '<' that no '>' follows ends the reading, and the text gathered so far is returned.
      if (end == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, end - i - 1);
      std::string name;
      // A slash at the front is part of the name and a later one ends it, so "/P" becomes "/p" and
      // "br/" becomes "br".
      for (char t : tag) {
        if (t == ' ' || t == '\t' || t == '\n' || t == '\r' || t == '>' || (t == '/' && !name.empty())) break;
        name += static_cast<char>(g_ascii_tolower(t));
      }
      i = end + 1;
      // The content is skipped up to the closing tag without looking at other tags, since a script
      // may contain '<' and '>' of its own. Without a closing tag the rest of the input is
      // dropped.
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
      // At most nine characters may stand between '&' and ';', enough for "#x10FFFF". A plain
      // ampersand with a semicolon far behind it therefore stays text.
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
        // "&#x41;" is read in base 16 and "&#65;" in base 10, both giving 65, the letter A. The
        // number must reach the semicolon, so "&#12z;" is left as written.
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
        // Continuing behind the semicolon keeps decoded text from being decoded again: "&amp;lt;"
        // gives "&lt;". An unknown entity falls through, and its '&' is copied like any other
        // character.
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

nlohmann::json message_date(GMimeMessage* message) {
  GDateTime* date = g_mime_message_get_date(message);
  if (date == nullptr) return nullptr;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", g_date_time_get_year(date),
                g_date_time_get_month(date), g_date_time_get_day_of_month(date), g_date_time_get_hour(date),
                g_date_time_get_minute(date), g_date_time_get_second(date));
  std::string text = buffer;
  // GLib gives the offset in microseconds: 19800000000 divided by 60000000 is 330 minutes, written
  // as +05:30.
  const long long offset_minutes = g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE;
  if (offset_minutes == 0) return text + "Z";
  // The sign is kept apart from the magnitude, because an offset of -30 minutes has zero hours and
  // would lose its minus in the division.
  const long long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return text + buffer;
}

std::optional<std::string> message_subject(const MimeView& view) {
  const char* subject = g_mime_message_get_subject(view.message());
  if (subject == nullptr) return std::nullopt;
  return utf8_lossy(subject);
}

namespace {

// A group adds no entry of its own: a group of two followed by a mailbox gives three entries in
// that order, and an empty group gives none. Nesting deeper than 16 is ignored.
void collect_addresses(InternetAddressList* list, std::vector<MailAddress>& out, int depth) {
  if (list == nullptr || depth > 16) return;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      collect_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out, depth + 1);
      continue;
    }
    MailAddress entry;
    const char* name = internet_address_get_name(address);
    // An empty display name is treated like a missing one, while the email is left empty when the
    // entry is no mailbox.
    if (name != nullptr && *name != '\0') entry.name = utf8_lossy(name);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      entry.email = text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    }
    out.push_back(std::move(entry));
  }
}

}  // namespace

std::vector<MailAddress> address_list(const std::string& value) {
  ensure_gmime();
  std::vector<MailAddress> out;
  // The parsed list is a new reference to be dropped here; a value GMime cannot parse gives an
  // empty result.
  InternetAddressList* list = internet_address_list_parse(nullptr, value.c_str());
  if (list != nullptr) {
    collect_addresses(list, out, 0);
    g_object_unref(list);
  }
  return out;
}

// An absent header gives nothing, while a present one without readable addresses gives an empty
// list.
std::optional<std::vector<MailAddress>> address_header(const MimeView& view, const char* header) {
  const char* value = g_mime_object_get_header(GMIME_OBJECT(view.message()), header);
  if (value == nullptr) return std::nullopt;
  return address_list(value);
}

// Works in two passes: lines are unfolded first and decoded afterwards, because a value may
// continue on the next line and can only be decoded whole.
HeaderFields header_fields(std::string_view block) {
  ensure_gmime();
  HeaderFields fields;
  // Unfolded "name: value" lines; the first Subject and From count.
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t at = 0;
  while (at < block.size()) {
    auto end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A blank line ends a header block, so any text behind it is not read as a header.
    if (line.empty()) break;
    if ((line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
      // The leading blank is kept, so words on both sides of the fold stay apart: "Subject: a"
      // followed by " b" holds " a b".
      lines.back().second.append(line);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    lines.emplace_back(std::string(util::ascii_trim(line.substr(0, colon))), std::string(line.substr(colon + 1)));
  }
  for (const auto& [name, value] : lines) {
    if (!fields.subject && util::ascii_equal_ignoring_case(name, "Subject")) {
      char* decoded = g_mime_utils_header_decode_text(nullptr, std::string(util::ascii_trim(value)).c_str());
      // A failed decoding still sets the subject, to an empty text, so a later Subject line is not
      // used in its place. g_free accepts null.
      fields.subject = utf8_lossy(decoded != nullptr ? decoded : "");
      g_free(decoded);
    } else if (!fields.from && util::ascii_equal_ignoring_case(name, "From")) {
      std::vector<MailAddress> out;
      InternetAddressList* list = internet_address_list_parse(nullptr, value.c_str());
      if (list != nullptr) {
        collect_addresses(list, out, 0);
        g_object_unref(list);
      }
      // Set even when the value did not parse, which tells a From without addresses from a missing
      // one.
      fields.from = std::move(out);
    }
  }
  return fields;
}

std::optional<std::string> message_id(const MimeView& view) {
  const char* id = g_mime_message_get_message_id(view.message());
  if (id == nullptr) return std::nullopt;
  return utf8_lossy(id);
}

// A present header without any id gives an empty list. The ids are copied before the parsed
// references are freed, since they belong to that object.
std::optional<std::vector<std::string>> id_list_header(const MimeView& view, const char* header) {
  const char* value = g_mime_object_get_header(GMIME_OBJECT(view.message()), header);
  if (value == nullptr) return std::nullopt;
  std::vector<std::string> ids;
  GMimeReferences* references = g_mime_references_parse(nullptr, value);
  if (references != nullptr) {
    const int count = g_mime_references_length(references);
    for (int i = 0; i < count; ++i) ids.push_back(utf8_lossy(g_mime_references_get_message_id(references, i)));
    g_mime_references_free(references);
  }
  return ids;
}

}  // namespace messagefile
