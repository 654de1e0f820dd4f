/*
 * Reads a mailto: link by hand and fills a compose request from it. compose_from_mailto cleans the
 * text, checks the scheme, cuts off the fragment and splits the path from the query; names and
 * values are percent-decoded only after that, so an escaped "?" or "&" stays part of the data.
 * Recipients from the path and the query both pass through split_addresses, while subject and body
 * are cut to their length limits.
 */
#include "handoff/mailto.hpp"

#include "util/text.hpp"

#include <glib.h>

#include <cstdint>

namespace handoff {
namespace {

// One name or value of application/x-www-form-urlencoded text, invalid
// UTF-8 repaired.
std::string form_decode(std::string_view text) { return util::utf8_lossy(util::form_decode(text)); }

struct Pair {
  std::string name;
  std::string value;
};

// Empty pieces are skipped, a piece without "=" is a name with an empty value, and only the first
// "=" splits. "a=1=2&&b" gives ("a", "1=2") and ("b", "").
std::vector<Pair> form_pairs(std::string_view text) {
  std::vector<Pair> pairs;
  while (true) {
    const auto amp = text.find('&');
    const std::string_view sequence = text.substr(0, amp);
    if (!sequence.empty()) {
      const auto eq = sequence.find('=');
      const std::string_view name = sequence.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.push_back({form_decode(name), form_decode(value)});
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

// Wider than ASCII: no-break and ideographic blanks count too, while the zero-width U+200B does
// not.
bool unicode_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` is valid UTF-8.
std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const gunichar c = g_utf8_get_char(text.data());
    if (!unicode_space(c)) break;
    text.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data()));
  }
  while (!text.empty()) {
    // Steps back over whole characters, since a blank such as U+3000 takes three bytes.
    const char* last = g_utf8_find_prev_char(text.data(), text.data() + text.size());
    if (last == nullptr || !unicode_space(g_utf8_get_char(last))) break;
    text.remove_suffix(static_cast<std::size_t>(text.data() + text.size() - last));
  }
  return text;
}

// "%" is not in the list, so escapes in a host pass.
bool forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// The authority of "mailto://...": true when a URL parser accepts it.
bool valid_authority(std::string_view authority) {
  // The last "@" ends the credentials, so these may hold an "@" themselves.
  const auto at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host = host_port;
  if (!host_port.empty() && host_port.front() == '[') {
    // An IPv6 literal holds colons, so the port is looked for only behind the "]".
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : host_port.substr(1, close - 1)) {
      if (!g_ascii_isxdigit(c) && c != ':' && c != '.') return false;
    }
    host = host_port.substr(0, close + 1);
    host_port.remove_prefix(close + 1);
    if (!host_port.empty() && host_port.front() != ':') return false;
  } else {
    const auto colon = host_port.find(':');
    host = host_port.substr(0, colon);
    host_port = colon == std::string_view::npos ? std::string_view() : host_port.substr(colon);
    for (char c : host) {
      if (forbidden_host_code_point(c)) return false;
    }
  }
  if (!host_port.empty()) {  // ":" and the port
    unsigned long port = 0;
    for (char c : host_port.substr(1)) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + static_cast<unsigned long>(c - '0');
      // Checked after each digit, so port cannot overflow however long the digits run.
      if (port > 65535) return false;
    }
  }
  // Credentials or a port need a host.
  if (host.empty() && (at != std::string_view::npos || host_port.size() > 1)) return false;
  return true;
}

// Segments are compared before decoding, so the escaped spelling of the dot counts as well.
bool is_single_dot(std::string_view segment) {
  return segment == "." || util::ascii_equal_ignoring_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || util::ascii_equal_ignoring_case(segment, ".%2e") ||
         util::ascii_equal_ignoring_case(segment, "%2e.") || util::ascii_equal_ignoring_case(segment, "%2e%2e");
}

// A path beginning with "/" as the URL parser keeps it: "." segments left
// out and ".." segments taking the one before them away.
std::string normalised_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::string_view rest = path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the closing slash: "/a/b/.."
      // gives "/a/", while "/a/./b/../c" gives "/a/c".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

void append_all(nlohmann::json& list, const std::vector<std::string>& addresses) {
  for (const auto& address : addresses) list.push_back(address);
}

}  // namespace

// Starts with each list as an array, so a field without addresses goes out as [] rather than null
// or missing.
nlohmann::json empty_compose() {
  return {{"attachments", nlohmann::json::array()},
          {"bcc", nlohmann::json::array()},
          {"body", ""},
          {"cc", nlohmann::json::array()},
          {"kind", "compose"},
          {"subject", ""},
          {"to", nlohmann::json::array()}};
}

std::vector<std::string> split_addresses(std::string_view text) {
  std::vector<std::string> addresses;
  while (true) {
    const auto end = text.find_first_of(",;");
    const std::string_view piece = trim_unicode_space(text.substr(0, end));
    // "a@x; b, c@y" gives "a@x" and "c@y"; the piece without "@" drops out, as do empty pieces.
    if (piece.find('@') != std::string_view::npos) addresses.emplace_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return addresses;
}

std::optional<nlohmann::json> compose_from_mailto(std::string_view url) {
  // Before parsing: outer C0 controls and blanks go, tabs and line breaks
  // anywhere are dropped.
  std::string input = util::utf8_lossy(url);
  // The bytes are compared as unsigned, since a negative char from a non-ASCII character would
  // count as below 0x20.
  std::string_view outer = input;
  while (!outer.empty() && static_cast<std::uint8_t>(outer.front()) <= 0x20) outer.remove_prefix(1);
  while (!outer.empty() && static_cast<std::uint8_t>(outer.back()) <= 0x20) outer.remove_suffix(1);
  std::string text;
  for (char c : outer) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  const auto colon = text.find(':');
  if (colon == std::string::npos ||
      !util::ascii_equal_ignoring_case(std::string_view(text).substr(0, colon), "mailto")) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(text).substr(colon + 1);
  // The fragment goes first: a "?" behind "#" belongs to it and must not open a query.
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto question = rest.find('?');
  std::string path(rest.substr(0, question));
  const bool has_query = question != std::string_view::npos;
  const std::string_view query = has_query ? rest.substr(question + 1) : std::string_view();

  if (path.starts_with("//")) {
    const auto end = path.find('/', 2);
    if (!valid_authority(std::string_view(path).substr(2, end == std::string::npos ? std::string::npos : end - 2))) {
      return std::nullopt;
    }
    // The authority is checked, then dropped: "//a@x?cc=b@y" gives no "to", just the "cc".
    path = end == std::string::npos ? std::string() : normalised_path(std::string_view(path).substr(end));
  } else if (path.starts_with("/")) {
    path = normalised_path(path);
  }

  nlohmann::json request = empty_compose();
  // In the path a "+" is a plus sign, not a blank; the path ends at "&".
  std::string escaped;
  for (char c : path) escaped += c == '+' ? std::string("%2B") : std::string(1, c);
  // Cut before decoding, so an escaped "%26" stays inside an address. "a+b@x&c" becomes "a%2Bb@x"
  // here and decodes back to "a+b@x".
  const std::string_view first = std::string_view(escaped).substr(0, escaped.find('&'));
  append_all(request["to"], split_addresses(form_decode(first)));

  if (has_query) {
    for (auto& [raw_name, value] : form_pairs(query)) {
      const std::string name = util::ascii_lower(raw_name);
      if (name == "to" || name == "cc" || name == "bcc") {
        // Adds to what is there, so query recipients follow those of the path and repeated pairs
        // pile up.
        append_all(request[name], split_addresses(value));
      } else if (name == "subject") {
        request["subject"] = util::first_code_points(value, max_subject_characters);
      } else if (name == "body") {
        // As with the subject, a later pair replaces an earlier one, even with an empty text.
        request["body"] = util::first_code_points(value, max_body_characters);
      }
    }
  }
  return request;
}

}  // namespace handoff
