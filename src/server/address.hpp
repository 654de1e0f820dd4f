#pragma once
// Server addresses: the typed address turned into a server URL, the built-in
// default server, labels, mail domains and the answers of discovery and of
// the server check.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/url.hpp"
#include "util/result.hpp"

namespace server {

// The user's server as the gateway holds it: an https URL.
using ServerUrl = Url;

// The serialised URL ("href").
std::string url_text(const Url& url);
// "https://" host [":" port], without a trailing "/".
std::string origin_text(const Url& url);
bool same_origin(const Url& a, const Url& b);

// An absolute https URL without user name or password, or none.
std::optional<Url> parse_https_url(std::string_view text);

// Resolves a request's path (with its query) against the server URL as a
// relative reference; the fragment is dropped. A result on another origin
// ("//host/x", "/\host", an absolute URL of another server or scheme) is
// refused: cookies and device proofs go to the user's server only.
util::Result<Url> resolve_on_server(const Url& server_url, std::string_view reference);

// First label of the maker's web front-end hosts; such hosts are never a
// mail server.
inline constexpr std::string_view reserved_front_end_label = "quelmar-app-ui";

enum class CheckOutcome : std::uint8_t { ok = 0, too_old = 1, certificate = 2, unreachable = 3 };
enum class DiscoveryOutcome : std::uint8_t { found = 0, not_found = 1, rate_limited = 2, failed = 3 };

// An https URL with a host, path "/", no credentials, query or fragment, or
// none. Domain hosts need a dot, must not end with one, must not be
// "localhost" and must not begin with the reserved front-end label.
std::optional<Url> normalize_server_url(std::string_view text);

// The serialised server URL: "https://", host, ":" and port when not 443, "/".
std::string server_address_text(const Url& url);

// The built-in default server (a build setting). Ends the process with
// "feste Adresse" when the built-in text is no URL.
const Url& default_server();
bool is_default_server(const Url& url);

// The host, and ":" and the port when the URL has one.
std::string server_label(const Url& url);

// The domain of a typed e-mail address as an ASCII host name, or none.
std::optional<std::string> mail_domain(std::string_view text);

// The discovery request URL for a domain on the given server; the default
// server is the one the program asks.
std::optional<Url> discover_server_on(const Url& base, std::string_view domain);
std::optional<Url> discover_server(std::string_view domain);

DiscoveryOutcome discover_result(std::uint16_t status, std::span<const std::uint8_t> body);

nlohmann::json found_server_json(const Url& url);
nlohmann::json check_server_json(const Url& url, CheckOutcome outcome);

}  // namespace server
