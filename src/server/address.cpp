#include "server/address.hpp"

#include <algorithm>
#include <vector>

#include "util/lock.hpp"
#include "util/text.hpp"

#ifndef QUELMAR_DEFAULT_SERVER
#define QUELMAR_DEFAULT_SERVER "https://mail.quelmar.de/"
#endif

namespace server {
namespace {

constexpr std::string_view reserved_label = "quelmar-app-ui.";

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Drops leading and trailing C0 controls and blanks, and every tab and line
// break inside.
std::string clean_input(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

void percent_encode_into(std::string& out, unsigned char c) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 15]);
}

bool in_path_set(unsigned char c) {
  return c < 0x21 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}';
}

bool in_query_set(unsigned char c) {
  return c < 0x21 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || util::ascii_lower(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
  const std::string lower = util::ascii_lower(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path part of a URL ("/" + segments), with "\" read as "/", dot segments
// resolved and unsafe bytes percent-encoded.
std::string normalize_path(std::string_view path) {
  std::vector<std::string> segments;
  std::string segment;
  bool ends_open = false;  // the last segment was "." or "..": keep a trailing "/"
  auto finish = [&](bool last) {
    ends_open = false;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      ends_open = true;
    } else if (is_single_dot(segment)) {
      ends_open = true;
    } else {
      segments.push_back(segment);
    }
    if (last && ends_open) segments.emplace_back();
    segment.clear();
  };
  // The leading slash is implied.
  std::size_t i = (!path.empty() && is_slash(path.front())) ? 1 : 0;
  for (; i < path.size(); ++i) {
    const char c = path[i];
    if (is_slash(c)) {
      finish(false);
    } else if (in_path_set(static_cast<unsigned char>(c))) {
      percent_encode_into(segment, static_cast<unsigned char>(c));
    } else {
      segment.push_back(c);
    }
  }
  finish(true);
  std::string out;
  for (const auto& s : segments) out.append("/").append(s);
  return out.empty() ? "/" : out;
}

std::string normalize_query(std::string_view query) {
  std::string out;
  for (char c : query) {
    if (in_query_set(static_cast<unsigned char>(c))) {
      percent_encode_into(out, static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Path, query and fragment after the authority: the fragment is dropped.
std::string path_and_query_of(std::string_view rest) {
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  std::string out = normalize_path(rest.substr(0, question));
  if (question != std::string_view::npos) out.append("?").append(normalize_query(rest.substr(question + 1)));
  return out;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  std::string out;
  for (auto part : parts) {
    if (!all_digits(part) || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    if (std::stoi(std::string(part)) > 255) return std::nullopt;
    if (!out.empty()) out.push_back('.');
    out.append(part);
  }
  return out;
}

bool forbidden_host_byte(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || std::string_view(" #%/:<>?@[\\]^|").find(static_cast<char>(c)) !=
                                        std::string_view::npos;
}

std::optional<std::string> parse_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  if (host.front() == '[') {
    if (host.size() < 4 || host.back() != ']') return std::nullopt;
    const std::string_view inner = host.substr(1, host.size() - 2);
    const bool valid = std::all_of(inner.begin(), inner.end(), [](char c) {
      return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') || c == ':' || c == '.';
    });
    if (!valid || inner.find(':') == std::string_view::npos) return std::nullopt;
    return util::ascii_lower(host);
  }
  if (std::any_of(host.begin(), host.end(), [](char c) { return forbidden_host_byte(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  std::string lower = util::ascii_lower(host);
  // A host whose last label is a number is meant as an IPv4 address.
  std::string_view last = lower;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
  if (all_digits(last)) return parse_ipv4(lower);
  return lower;
}

// host [":" port]; no user information.
bool parse_authority(std::string_view authority, ServerUrl& url) {
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  auto parsed = parse_host(host);
  if (!parsed) return false;
  url.host = std::move(*parsed);
  url.port.reset();
  if (!port.empty()) {
    if (!all_digits(port)) return false;
    const auto digits = port.substr(std::min(port.find_first_not_of('0'), port.size() - 1));
    if (digits.size() > 5) return false;
    const int value = std::stoi(std::string(digits));
    if (value > 65535) return false;
    if (value != 443) url.port = static_cast<std::uint16_t>(value);
  }
  return true;
}

// The text after "https:": slashes, authority, then path, query, fragment.
std::optional<ServerUrl> parse_after_scheme(std::string_view rest) {
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  const auto end = rest.find_first_of("/\\?#");
  ServerUrl url;
  if (!parse_authority(rest.substr(0, end), url)) return std::nullopt;
  url.path_and_query = end == std::string_view::npos ? "/" : path_and_query_of(rest.substr(end));
  return url;
}

// The scheme of an absolute URL ("https"), lower-cased; nothing for a
// relative reference.
std::optional<std::string> scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  auto alpha = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  if (!alpha(scheme.front())) return std::nullopt;
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  if (!valid) return std::nullopt;
  return util::ascii_lower(scheme);
}

util::Failure foreign_origin() { return util::Failure{"Pfad verlaesst den Server"}; }

}  // namespace

std::string origin_text(const ServerUrl& url) {
  std::string out = "https://" + url.host;
  if (url.port) out.append(":").append(std::to_string(*url.port));
  return out;
}

std::string url_text(const ServerUrl& url) { return origin_text(url) + url.path_and_query; }

bool same_origin(const ServerUrl& a, const ServerUrl& b) { return a.host == b.host && a.port == b.port; }

std::optional<ServerUrl> parse_https_url(std::string_view text) {
  const std::string input = clean_input(text);
  const auto scheme = scheme_of(input);
  if (!scheme || *scheme != "https") return std::nullopt;
  return parse_after_scheme(std::string_view(input).substr(scheme->size() + 1));
}

util::Result<ServerUrl> resolve_on_server(const ServerUrl& server_url, std::string_view reference) {
  const std::string input = clean_input(reference);
  const std::string_view ref = input;
  std::optional<ServerUrl> resolved;
  if (const auto scheme = scheme_of(ref)) {
    if (*scheme != "https") return foreign_origin();
    resolved = parse_after_scheme(ref.substr(scheme->size() + 1));
  } else if (ref.size() >= 2 && is_slash(ref[0]) && is_slash(ref[1])) {
    resolved = parse_after_scheme(ref);
  } else {
    ServerUrl url = server_url;
    const std::string_view base = server_url.path_and_query;
    const std::string_view base_path = base.substr(0, base.find('?'));
    if (ref.empty()) {
      url.path_and_query = std::string(base);
    } else if (is_slash(ref.front())) {
      url.path_and_query = path_and_query_of(ref);
    } else if (ref.front() == '?') {
      url.path_and_query = std::string(base_path) + path_and_query_of(ref).substr(1);
    } else if (ref.front() == '#') {
      url.path_and_query = std::string(base);
    } else {
      const std::string directory(base_path.substr(0, base_path.rfind('/') + 1));
      url.path_and_query = path_and_query_of(directory + std::string(ref));
    }
    resolved = std::move(url);
  }
  if (!resolved) return util::Failure{"ungueltige Adresse"};
  if (!same_origin(*resolved, server_url)) return foreign_origin();
  return std::move(*resolved);
}

std::optional<ServerUrl> normalize_server_url(std::string_view text) {
  const std::string_view trimmed = util::ascii_trim(text);
  if (trimmed.empty()) return std::nullopt;
  const std::string candidate =
      trimmed.find("://") == std::string_view::npos ? "https://" + std::string(trimmed) : std::string(trimmed);
  const auto scheme = scheme_of(candidate);
  if (!scheme || *scheme != "https") return std::nullopt;
  // Only "https://": the path, query and fragment must be empty, which the
  // parser cannot tell once "\" and dot segments are read.
  std::string_view rest = std::string_view(candidate).substr(scheme->size() + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/\\?#");
  if (end != std::string_view::npos && rest.substr(end) != "/") return std::nullopt;
  auto url = parse_https_url(candidate);
  if (!url || url->path_and_query != "/") return std::nullopt;
  const std::string& host = url->host;
  const bool ip = host.front() == '[' || parse_ipv4(host).has_value();
  if (!ip) {
    if (host == "localhost" || host.find('.') == std::string::npos || host.back() == '.') return std::nullopt;
    if (host.compare(0, reserved_label.size(), reserved_label) == 0) return std::nullopt;
  }
  return url;
}

const ServerUrl& default_server() {
  static const ServerUrl url = [] {
    auto parsed = normalize_server_url(QUELMAR_DEFAULT_SERVER);
    if (!parsed) util::fatal("feste Adresse");
    return std::move(*parsed);
  }();
  return url;
}

bool is_default_server(const ServerUrl& url) { return same_origin(url, default_server()); }

std::string server_label(const ServerUrl& url) {
  std::string label = url.host;
  if (url.port) label.append(":").append(std::to_string(*url.port));
  return label;
}

}  // namespace server
