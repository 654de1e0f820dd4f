#pragma once
// Server addresses: https URLs of the user's server, how a typed or stored
// address becomes one, the built-in default server, and how request paths
// are resolved against a server without ever leaving its origin.
//
// Hosts are ASCII only here: a host with other characters (an international
// domain name) does not parse yet, so such an address is refused rather
// than sent somewhere else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace server {

// An absolute https URL. The port is kept only when it is not 443.
struct ServerUrl {
  std::string host;                    // lower-case; an IPv6 host in brackets
  std::optional<std::uint16_t> port;   // explicit port other than 443
  std::string path_and_query = "/";    // begins with "/"
};

// "https://" host [":" port] path-and-query: the URL's serialised text. For a
// server URL (path "/") this is the server address text.
std::string url_text(const ServerUrl& url);
// "https://" host [":" port], without a trailing "/".
std::string origin_text(const ServerUrl& url);
bool same_origin(const ServerUrl& a, const ServerUrl& b);

// An absolute URL whose scheme is https (any letter case), as a URL parser
// reads it: surrounding blanks and control bytes and every tab and line
// break are dropped, "\" counts as "/", dot segments are resolved, bytes
// that may not stand in a path or query are percent-encoded and a fragment
// is dropped. A user name or password, a bad port or host give nothing.
std::optional<ServerUrl> parse_https_url(std::string_view text);

// Resolves a request's path (with its query) against the server URL as a
// relative reference. A result on another origin ("//host/x", "/\host",
// an absolute URL of another server or scheme) is refused: cookies and
// device proofs go to the user's server only.
util::Result<ServerUrl> resolve_on_server(const ServerUrl& server_url, std::string_view reference);

// A typed, stored or discovered address as a server URL: trimmed, "https://"
// put in front when it has no "://", then parsed; only https, no user name
// or password, path exactly "/", no query or fragment; an IP host, or a
// domain with a "." that is not "localhost", does not end with "." and does
// not begin with the reserved front-end label.
std::optional<ServerUrl> normalize_server_url(std::string_view text);

// The built-in default server (a build setting). Ends the process with
// "feste Adresse" when the built-in text is not a server URL.
const ServerUrl& default_server();
bool is_default_server(const ServerUrl& url);

// The host, and ":" and the port when the URL carries one.
std::string server_label(const ServerUrl& url);

}  // namespace server
