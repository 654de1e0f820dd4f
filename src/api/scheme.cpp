/*
 * Sorts a page request into a page file, a refusal or a call for the router. The URI is split
 * first, its path decides between file and call, and a call must then pass the origin and marker
 * rules before its headers are copied in cleaned form. Both handler variants share that check, and
 * they pass the router's reply through a last validity test on its way back to the page.
 */
#include "api/scheme.hpp"

#include "gate/gate.hpp"
#include "web/native/app_context.hpp"

#include <algorithm>

namespace api {
namespace {

// substr stops at the end of the text, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// The value of a header, when present (names compared without case).
const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // Only the key is lowered, so `name` must be passed in lower case. The first match wins, and
    // comparing sizes first spares the copy for most headers.
    if (key.size() == name.size() && lower(key) == name) return &value;
  }
  return nullptr;
}

bool is_page_call(std::string_view path) {
  return (path.size() >= 5 && (starts_with(path, "/api/") || starts_with(path, "/app/"))) ||
         (path.size() >= 10 && starts_with(path, "/branding/"));
}

bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. '@' becomes 0x60 and
  // '[' becomes 0x7B, both just outside the range, and bytes from 0x80 up stay above it.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return token_char(static_cast<unsigned char>(c)); });
}

bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 128 up pass here, unlike in clean_header_value. Line breaks and NUL fail, so a
    // reply header cannot spill into another line.
    return c == '\t' || (c >= 32 && c != 127);
  });
}

}  // namespace

UriParts split_uri(std::string_view uri) {
  // Drop the fragment, then scheme and authority.
  uri = uri.substr(0, uri.find('#'));
  if (const auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    uri.remove_prefix(scheme_end + 3);
    // The authority may end at a query without any slash, so both characters are searched for.
    const auto rest = uri.find_first_of("/?");
    uri = rest == std::string_view::npos ? std::string_view() : uri.substr(rest);
  }
  const auto query = uri.find('?');
  std::string path(uri.substr(0, query));
  UriParts parts;
  parts.path = path.empty() ? "/" : path;
  parts.path_with_query = uri.empty() ? "/" : (path.empty() ? "/" + std::string(uri) : std::string(uri));
  return parts;
}

bool clean_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c <= 126);
  });
}

bool page_call_allowed(std::string_view method, std::string_view path, const HeaderList& headers) {
  const std::string* origin = find_header(headers, "origin");
  if (origin != nullptr && clean_header_value(*origin) && *origin != app_origin) return false;
  const bool marker = find_header(headers, "x-quelmar-app") != nullptr;
  if (method == "GET" || method == "HEAD") {
    // Local commands need the marker even for a GET, before the exemption for blobs and branding
    // is considered.
    if (starts_with(path, "/app/")) return marker;
    if (marker) return true;
    // The router notes that such a call came without the marker, so that the gateway checks the
    // path again once resolved.
    return gate::is_blob_path(path) || gate::is_branding_path(path);
  }
  return marker;
}

LocalReply serve_page_file(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A dot in the last segment marks a file; anything else is a page route and gets the entry
  // document. "/a/b.js" is looked up as it is, while "/v1.2/inbox" has the last segment "inbox"
  // and gets the entry document.
  const std::string key = segment.find('.') != std::string_view::npos ? std::string(path) : std::string(entry_document);
  auto found = web::resolve_asset(key);
  if (!found) return LocalReply{404, {}, {}};
  LocalReply reply{200, {}, std::move(found->asset.bytes)};
  reply.headers.emplace_back("content-type", found->asset.mime);
  reply.headers.emplace_back("x-content-type-options", "nosniff");
  // The entry document carries the content security policy wherever it is
  // served from, also when the resolver fell back to it.
  if (found->key == entry_document) {
    reply.headers.emplace_back("content-security-policy", std::string(content_security_policy));
  }
  reply.headers.emplace_back("access-control-allow-origin", std::string(app_origin));
  return reply;
}

std::variant<LocalReply, ApiCall> check_scheme_request(const SchemeRequest& request) {
  const UriParts parts = split_uri(request.uri);
  // Files are answered before the origin and marker rules, which apply to page calls alone.
  if (!is_page_call(parts.path)) return serve_page_file(parts.path);
  if (!page_call_allowed(request.method, parts.path, request.headers)) {
    return LocalReply{403, {}, {forbidden_body.begin(), forbidden_body.end()}};
  }
  ApiCall call{request.method, parts.path, parts.path_with_query, {}, request.body};
  for (const auto& [name, value] : request.headers) {
    // A header with an unclean value is dropped by itself and the call goes on. Lower-case names
    // matter later, because the router compares them exactly.
    if (clean_header_value(value)) call.headers.emplace_back(lower(name), value);
  }
  return call;
}

LocalReply handle_scheme_request(const SchemeRequest& request, const Router& route_api) {
  std::variant<LocalReply, ApiCall> checked = check_scheme_request(request);
  if (LocalReply* reply = std::get_if<LocalReply>(&checked)) return std::move(*reply);
  return checked_reply(route_api(std::get<ApiCall>(checked)));
}

void handle_scheme_request(const SchemeRequest& request, const AsyncRouter& route_api, ReplyTo done) {
  std::variant<LocalReply, ApiCall> checked = check_scheme_request(request);
  if (LocalReply* reply = std::get_if<LocalReply>(&checked)) {
    done(std::move(*reply));
    return;
  }
  // `done` moves into the wrapper, so the router's reply reaches the page only through
  // checked_reply.
  route_api(std::move(std::get<ApiCall>(checked)),
            [done = std::move(done)](LocalReply reply) { done(checked_reply(std::move(reply))); });
}

std::string app_url(std::string_view path) { return std::string(app_origin) + std::string(path); }

// One bad header or a status outside three digits discards the entire reply, body included, for an
// empty 200. A status of 99 or a value with a line break ends that way.
LocalReply checked_reply(LocalReply reply) {
  const bool valid = reply.status >= 100 && reply.status <= 999 &&
                     std::all_of(reply.headers.begin(), reply.headers.end(), [](const auto& header) {
                       return valid_header_name(header.first) && valid_header_value(header.second);
                     });
  return valid ? std::move(reply) : LocalReply{200, {}, {}};
}

}  // namespace api
