#pragma once
// URLs of the special web schemes (http, https, ws, wss, ftp) by the WHATWG
// URL rules: hosts lower-cased and in their ASCII (IDNA) form, IPv4 and IPv6
// hosts in canonical form, default ports dropped, dot segments resolved,
// characters outside the allowed sets percent-encoded. Other schemes (file,
// mailto, …) are not parsed: nothing here ever needs them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

enum class HostKind { domain, ipv4, ipv6 };

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded; empty when none
  std::string password;  // percent-encoded; empty when none
  std::string host;      // serialised: ASCII domain, dotted IPv4, or "[…]" IPv6
  HostKind host_kind = HostKind::domain;
  std::optional<std::uint16_t> port;    // none when absent or the scheme's default
  std::string path = "/";               // serialised, begins with "/"
  std::optional<std::string> query;     // without "?"; "" for a bare "?"
  std::optional<std::string> fragment;  // without "#"
};

// Parses `input` as an absolute URL, or as a reference relative to `base`
// when one is given. None on failure and for schemes other than the special
// web schemes.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The serialised text ("href").
std::string serialize_url(const Url& url);

// "<scheme>://<host>" and ":<port>" when the URL has a port of its own.
std::string url_origin(const Url& url);

// The port, or the scheme's default port when the URL has none.
std::uint16_t effective_port(const Url& url);

// Text percent-encoded as an application/x-www-form-urlencoded value.
std::string form_encode(std::string_view text);

}  // namespace server
