#pragma once
// The handler of the private scheme quelmar://localhost: serves the page's
// files with their security headers and hands the page's calls under /api/,
// /app/ and /branding/ to the router after the origin and marker checks.
#include "api/reply.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace api {

inline constexpr std::string_view app_origin = "quelmar://localhost";
inline constexpr std::string_view entry_document = "/index.html";
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; worker-src blob:; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
    "font-src 'self' data:; connect-src 'self'; frame-src 'self' blob: data:; "
    "base-uri 'self'; form-action 'self'";
inline constexpr std::string_view forbidden_body = R"({"error":"forbidden"})";

// One request of the web view, as the platform layer hands it over.
struct SchemeRequest {
  std::string method;
  std::string uri;     // the whole URI, e.g. "quelmar://localhost/mail?x=1"
  HeaderList headers;  // names as received; values as raw bytes
  std::vector<std::uint8_t> body;
};

// What the router gets for a page call that passed the checks.
struct ApiCall {
  std::string method;
  std::string path;             // "/api/jmap"
  std::string path_with_query;  // "/api/jmap?x=1"
  HeaderList headers;           // lower-case names, only clean values
  std::vector<std::uint8_t> body;
};

using Router = std::function<LocalReply(const ApiCall&)>;
// Where a reply goes once it is ready.
using ReplyTo = std::function<void(LocalReply)>;
// A router that may answer later, on another thread.
using AsyncRouter = std::function<void(ApiCall, ReplyTo)>;

struct UriParts {
  std::string path;             // "/" when the URI has none
  std::string path_with_query;  // "/" when it has neither
};

// Splits a URI on the app origin into path and path-with-query, as they stand.
UriParts split_uri(std::string_view uri);

// True when every byte is a tab or visible ASCII (32 to 126).
bool clean_header_value(std::string_view value);

// Whether a page call passes the origin and marker checks. GET and HEAD
// without the marker are allowed for blob and branding paths only.
bool page_call_allowed(std::string_view method, std::string_view path, const HeaderList& headers);

// The checks of one request: the reply for a page file or a refused page
// call, or the page call for the router (whose reply then goes through
// `checked_reply`).
std::variant<LocalReply, ApiCall> check_scheme_request(const SchemeRequest& request);

// Answers one request: page calls go to the router, every other path is a
// page file.
LocalReply handle_scheme_request(const SchemeRequest& request, const Router& route_api);
// The same with a router that may answer later: page files and refusals go
// to `done` on the calling thread, page calls when the router replies.
void handle_scheme_request(const SchemeRequest& request, const AsyncRouter& route_api, ReplyTo done);

// The page file for a path: the key is the whole path when its last segment
// holds a ".", else the entry document.
LocalReply serve_page_file(std::string_view path);

// Builds the URL text on the app origin for a path ("quelmar://localhost" +
// path).
std::string app_url(std::string_view path);

// A reply is valid when its status lies in 100..999 and every header name is
// an HTTP token and every value holds no control byte but tab. An invalid
// reply falls back to 200 with no headers and an empty body.
LocalReply checked_reply(LocalReply reply);

}  // namespace api
