/*
 * Turns typed or configured text into checked server URLs and compares, labels and reports them.
 * Parsing and serialising are left to the URL code; the functions here add rules on scheme,
 * credentials, host and path and give no URL when one is broken. The built-in server is also the
 * base for discovery requests, whose answers are reduced to a few outcomes.
 */
#include "server/address.hpp"

#include "util/json.hpp"
#include "util/lock.hpp"
#include "util/unicode.hpp"

#ifndef QUELMAR_DEFAULT_SERVER
#error "QUELMAR_DEFAULT_SERVER must name the built-in server address"
#endif

namespace server {

std::string url_text(const Url& url) { return serialize_url(url); }

std::string origin_text(const Url& url) { return url_origin(url); }

bool same_origin(const Url& a, const Url& b) {
  // Ports are compared by their effective value, so a missing port equals the default port written
  // out.
  return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

std::optional<Url> parse_https_url(std::string_view text) {
  std::optional<Url> url = parse_url(text);
  if (!url || url->scheme != "https" || !url->username.empty() || !url->password.empty()) return std::nullopt;
  return url;
}

util::Result<Url> resolve_on_server(const Url& server_url, std::string_view reference) {
  std::optional<Url> resolved = parse_url(reference, &server_url);
  if (!resolved) return util::Failure{"ungueltige Adresse"};
  // Credentials are refused even on the same host: "//user@host/x" keeps the origin but would add
  // a user name to the request.
  if (!same_origin(*resolved, server_url) || !resolved->username.empty() || !resolved->password.empty()) {
    return util::Failure{"Pfad verlaesst den Server"};
  }
  resolved->fragment.reset();
  return std::move(*resolved);
}

std::optional<Url> normalize_server_url(std::string_view text) {
  const std::string_view trimmed = util::unicode_trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::string input(trimmed);
  if (input.find("://") == std::string::npos) input.insert(0, "https://");
  std::optional<Url> url = parse_url(input);
  if (!url || url->scheme != "https") return std::nullopt;
  if (!url->username.empty() || !url->password.empty()) return std::nullopt;
  if (url->path != "/" || url->query || url->fragment) return std::nullopt;
  // Hosts that are IP addresses skip these name rules.
  if (url->host_kind == HostKind::domain) {
    const std::string& host = url->host;
    if (host == "localhost" || host.find('.') == std::string::npos || host.ends_with('.')) return std::nullopt;
    if (host.starts_with(std::string(reserved_front_end_label) + ".")) return std::nullopt;
  }
  return url;
}

std::string server_address_text(const Url& url) { return serialize_url(url); }

const Url& default_server() {
  // Parsed on the first call only; C++ runs this initialiser once even with several threads, and
  // later calls return the same object.
  static const Url url = [] {
    std::optional<Url> parsed = parse_url(QUELMAR_DEFAULT_SERVER);
    if (!parsed) util::fatal("feste Adresse");
    return *parsed;
  }();
  return url;
}

bool is_default_server(const Url& url) {
  const Url& fixed = default_server();
  return url.scheme == fixed.scheme && url.host == fixed.host && effective_port(url) == effective_port(fixed);
}

std::string server_label(const Url& url) {
  if (!url.port) return url.host;
  return url.host + ":" + std::to_string(*url.port);
}

std::optional<std::string> mail_domain(std::string_view text) {
  text = util::unicode_trim(text);
  const std::size_t at = text.rfind('@');
  // The last "@" separates the domain; one in first place would leave the part before it empty.
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  if (util::contains_unicode_space(text.substr(0, at))) return std::nullopt;
  std::string_view domain = text.substr(at + 1);
  // One final dot is dropped, so "example.org." passes as "example.org".
  if (domain.ends_with('.')) domain.remove_suffix(1);
  // These characters could end the host early or add a port or user name in the URL built below,
  // so that a different host would be checked than the one typed.
  if (domain.empty() || domain.find_first_of("/?#@:[]\\ ") != std::string_view::npos) return std::nullopt;
  std::optional<Url> url = parse_url("https://" + std::string(domain) + "/");
  if (!url || url->host_kind != HostKind::domain) return std::nullopt;
  const std::string& host = url->host;
  std::size_t labels = 0;
  std::size_t start = 0;
  // Counts the labels between dots and refuses an empty one. In "example.org" the dot at 7 closes
  // the first label, the next starts at 8 and runs to the end at 11, giving two; "localhost" gives
  // one and is refused.
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::size_t end = dot == std::string::npos ? host.size() : dot;
    if (end == start) return std::nullopt;
    ++labels;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels < 2) return std::nullopt;
  return host;
}

std::optional<Url> discover_server_on(const Url& base, std::string_view domain) {
  std::optional<Url> url = parse_url("/api/app/discover", &base);
  if (!url) return std::nullopt;
  // The domain is form-encoded so that it stays a single query value.
  url->query = "domain=" + form_encode(domain);
  return url;
}

std::optional<Url> discover_server(std::string_view domain) { return discover_server_on(default_server(), domain); }

DiscoveryOutcome discover_result(std::uint16_t status, std::span<const std::uint8_t> body) {
  // Kept apart from the general failure so that callers can tell a rate limit from a broken
  // answer.
  if (status == 429) return DiscoveryOutcome::rate_limited;
  if (status != 200) return DiscoveryOutcome::failed;
  std::optional<nlohmann::json> value = util::read_json(body);
  if (!value || !value->is_object()) return DiscoveryOutcome::failed;
  const auto found = value->find("found");
  if (found == value->end() || !found->is_boolean()) return DiscoveryOutcome::failed;
  return found->get<bool>() ? DiscoveryOutcome::found : DiscoveryOutcome::not_found;
}

nlohmann::json found_server_json(const Url& url) {
  return nlohmann::json{{"cloud", is_default_server(url)},
                        {"host", server_label(url)},
                        {"server", server_address_text(url)},
                        {"status", "found"}};
}

nlohmann::json check_server_json(const Url& url, CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::ok:
      return found_server_json(url);
    case CheckOutcome::too_old:
      return nlohmann::json{{"host", server_label(url)}, {"status", "too_old"}};
    case CheckOutcome::certificate:
      return nlohmann::json{{"host", server_label(url)}, {"status", "certificate"}};
    case CheckOutcome::unreachable:
      // Leaves the switch for the shared return below, which also answers for a value outside the
      // enumeration.
      break;
  }
  return nlohmann::json{{"host", server_label(url)}, {"status", "unreachable"}};
}

}  // namespace server
