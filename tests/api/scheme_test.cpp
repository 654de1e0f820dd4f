#include "api/scheme.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using api::HeaderList;
using api::LocalReply;
using api::SchemeRequest;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A router that records what reached it and answers a marker reply.
struct RecordingRouter {
  // Stays empty until a call gets through, so has_value() shows whether the handler passed the
  // request on.
  std::optional<api::ApiCall> last;
  // The returned function holds a pointer to this object, so the recorder must outlive every use
  // of it.
  api::Router router() {
    return [this](const api::ApiCall& call) {
      last = call;
      return api::json_response(200, R"({"routed":true})");
    };
  }
};

// The path is appended as it stands, without escaping, so a test can send backslashes, zero bytes
// or an empty path.
LocalReply request(RecordingRouter& router, std::string method, std::string path, HeaderList headers = {},
                   std::string_view body = {}) {
  return api::handle_scheme_request(
      SchemeRequest{std::move(method), "quelmar://localhost" + path, std::move(headers), bytes(body)}, router.router());
}

// Keeps the order of the reply, so comparing the names also checks their sequence.
std::vector<std::string> header_names(const LocalReply& reply) {
  std::vector<std::string> names;
  for (const auto& h : reply.headers) names.push_back(h.first);
  return names;
}

TEST(SchemeHandler, PageCallChecks) {
  struct Case {
    const char* method;
    const char* path;
    HeaderList headers;
    bool passes;
  };
  const HeaderList marker = {{"X-Quelmar-App", "1"}};
  // The marker counts by being there, even with an empty value, and lets a call through that would
  // fail the path check. It does not help against a foreign origin: that is refused with the
  // marker too, and so are "null" and a host that merely begins like the app's own. Escaped dots
  // and slashes are refused in either case, %2e like %2E. DELETE and OPTIONS without the marker
  // fail on any path tried here.
  const Case cases[] = {
      {"GET", "/api/jmap", {}, false},
      {"GET", "/api/jmap", marker, true},
      {"HEAD", "/api/blob/abc", {}, true},
      // Without the marker only a real blob path (one id segment) or a
      // plain branding path passes: nothing the server could resolve
      // elsewhere (a backslash counts as a slash there).
      {"GET", "/api/blob/", {}, false},
      {"GET", "/api/blob/", marker, true},
      {"GET", "/api/blob/x\\..\\..\\..\\api\\logout", {}, false},
      {"HEAD", "/api/blob/x\\..\\..\\api\\logout", {}, false},
      {"GET", "/api/blob/..%5c..%5capi%5clogout", {}, false},
      {"GET", "/api/blob/..%5C..%5Capi%5Clogout", {}, false},
      {"GET", "/api/blob/..%2f..%2fapi%2flogout", {}, false},
      {"GET", "/api/blob/%2e%2e", {}, false},
      {"GET", "/api/blob/%2E%2E", {}, false},
      {"GET", "/api/blob/..", {}, false},
      {"GET", "/api/blob//x", {}, false},
      {"GET", "/api/blob/x/y", {}, false},
      {"GET", "/api/blob/x/../../logout", {}, false},
      {"GET", "/api/blob/x\\..\\..\\..\\api\\logout", marker, true},
      {"GET", "/api/blob/B0a1-x_y", {}, true},
      {"GET", "/branding/logo", {}, true},
      {"GET", "/branding/a/logo.svg", {}, true},
      {"GET", "/branding/..\\api\\logout", {}, false},
      {"GET", "/branding/%2e%2e/api/logout", {}, false},
      {"GET", "/branding//x", {}, false},
      {"GET", "/app/status", {}, false},
      {"GET", "/app/status", marker, true},
      {"POST", "/app/status", {}, false},
      {"POST", "/app/status", marker, true},
      {"DELETE", "/api/blob/x", {}, false},
      {"OPTIONS", "/api/jmap", {}, false},
      {"POST", "/api/jmap", {{"origin", "quelmar://localhost"}, {"x-quelmar-app", ""}}, true},
      {"POST", "/api/jmap", {{"Origin", "https://evil.example"}, {"x-quelmar-app", "1"}}, false},
      {"GET", "/api/blob/x", {{"origin", "null"}}, false},
      {"GET", "/api/blob/x", {{"origin", "quelmar://localhost.evil"}}, false},
      // A value with a byte above 126 counts as no origin at all.
      {"POST", "/api/jmap", {{"origin", "https://\xc3\xa9vil.example"}, {"x-quelmar-app", "1"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // A new recorder for each row, or a call from an earlier row would still be there and hide a
    // refusal.
    RecordingRouter router;
    const LocalReply reply = request(router, c.method, c.path, c.headers);
    if (c.passes) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_TRUE(router.last.has_value());
    } else {
      EXPECT_EQ(reply.status, 403);
      EXPECT_TRUE(reply.headers.empty());
      EXPECT_EQ(reply.body, bytes(R"({"error":"forbidden"})"));
      // The status alone is not enough: a refused call must not have reached the router at all.
      EXPECT_FALSE(router.last.has_value());
    }
  }
}

TEST(SchemeHandler, RouterGetsCleanLowerCaseHeadersAndQuery) {
  RecordingRouter router;
  request(
      router, "POST", "/api/jmap?x=1&y=%20",
      {{"X-Quelmar-App", "1"}, {"Content-Type", "application/json"}, {"X-Name", "M\xc3\xbcller"}, {"X-Tab", "a\tb"}},
      R"({"calls":[]})");
  ASSERT_TRUE(router.last.has_value());
  EXPECT_EQ(router.last->method, "POST");
  EXPECT_EQ(router.last->path, "/api/jmap");
  // The query is handed on as it came, so %20 stays escaped, while path ends before the '?'.
  EXPECT_EQ(router.last->path_with_query, "/api/jmap?x=1&y=%20");
  EXPECT_EQ(router.last->body, bytes(R"({"calls":[]})"));
  // X-Name is missing because its value holds bytes outside ASCII; the tab in X-Tab is allowed.
  // Names are lowered and values and order stay as sent.
  const HeaderList expected = {{"x-quelmar-app", "1"}, {"content-type", "application/json"}, {"x-tab", "a\tb"}};
  EXPECT_EQ(router.last->headers, expected);
}

TEST(SchemeHandler, InvalidRouterReplyFallsBackToEmpty200) {
  const HeaderList marker = {{"x-quelmar-app", "1"}};
  // Each reply has one flaw: a status below or above the three-digit range, a space in a header
  // name, or a line break in a value, which could otherwise start a header of its own. The whole
  // reply is dropped, the body "x" included.
  for (const LocalReply& bad :
       {LocalReply{42, {}, bytes("x")}, LocalReply{1000, {}, bytes("x")},
        LocalReply{200, {{"bad name", "v"}}, bytes("x")}, LocalReply{200, {{"x-ok", "line\r\nbreak"}}, bytes("x")}}) {
    const LocalReply reply = api::handle_scheme_request(SchemeRequest{"GET", "quelmar://localhost/api/x", marker, {}},
                                                        [&](const api::ApiCall&) { return bad; });
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.headers.empty());
    EXPECT_TRUE(reply.body.empty());
  }
  const LocalReply kept = api::handle_scheme_request(SchemeRequest{"GET", "quelmar://localhost/api/x", marker, {}},
                                                     [](const api::ApiCall&) {
                                                       // 999 is the highest status with three digits and
                                                       // has no registered meaning, yet it is kept: only
                                                       // the range counts.
                                                       return LocalReply{999, {{"x-a", "b"}}, bytes("y")};
                                                     });
  EXPECT_EQ(kept.status, 999);
  EXPECT_EQ(kept.body, bytes("y"));
}

TEST(SchemeHandler, EntryDocumentCarriesPolicyOtherFilesDoNot) {
  RecordingRouter router;
  const LocalReply index = request(router, "GET", "/index.html");
  ASSERT_EQ(index.status, 200);
  // The policy header belongs to the entry document alone; the licence text further down has the
  // other three in the same order.
  EXPECT_EQ(header_names(index), (std::vector<std::string>{"content-type", "x-content-type-options",
                                                           "content-security-policy", "access-control-allow-origin"}));
  EXPECT_EQ(index.headers[0].second, "text/html");
  EXPECT_EQ(index.headers[1].second, "nosniff");
  // Only the length of the policy is checked, so an edit that makes it longer or shorter has to
  // change this number as well.
  EXPECT_EQ(index.headers[2].second.size(), 250u);
  EXPECT_EQ(index.headers[3].second, "quelmar://localhost");

  const LocalReply licences = request(router, "GET", "/licenses.txt");
  ASSERT_EQ(licences.status, 200);
  EXPECT_EQ(header_names(licences),
            (std::vector<std::string>{"content-type", "x-content-type-options", "access-control-allow-origin"}));
  EXPECT_EQ(licences.headers[0].second, "text/plain");
  EXPECT_FALSE(router.last.has_value());
}

TEST(SchemeHandler, RoutesAndOddPathsGetTheEntryDocument) {
  RecordingRouter router;
  const LocalReply index = request(router, "GET", "/index.html");
  // Page routes, method ignored, and paths that try to leave the table.
  using namespace std::string_literals;
  // The s suffix makes std::string values that know their length; as a plain C string "/a\0b"
  // would end after "/a". "/api", "/app" and "/branding" without a closing slash count as page
  // routes and need no marker.
  for (const std::string& path : {"/"s,
                                  ""s,
                                  "/mail"s,
                                  "/mail/inbox/42"s,
                                  "/start"s,
                                  "/konten"s,
                                  "/window/abc%2Fdef"s,
                                  "/api"s,
                                  "/app"s,
                                  "/branding"s,
                                  "/../../etc/passwd"s,
                                  "/%2e%2e/%2e%2e/etc/passwd"s,
                                  "/%2E%2E/etc/passwd"s,
                                  "/..%5c..%5cetc%5cpasswd"s,
                                  "/..\\..\\etc\\passwd"s,
                                  "//etc/passwd"s,
                                  "/assets//index.js"s,
                                  "/assets/../../../etc/passwd"s,
                                  "/a\0b"s,
                                  "/assets/x\0.js"s}) {
    // Even POST and HEAD get the full document with its body here.
    for (const char* method : {"GET", "HEAD", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      const LocalReply reply = request(router, method, path);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, index.body);
      EXPECT_EQ(reply.headers, index.headers);
    }
  }
  // One recorder serves the whole loop, so a single routed call among these paths would show up.
  EXPECT_FALSE(router.last.has_value());
}

TEST(SchemeHandler, MissingFilesFallBackToThePageDocument) {
  RecordingRouter router;
  const LocalReply index = request(router, "GET", "/index.html");
  // Names are matched with their case, so /LICENSES.TXT is not /licenses.txt. A missing script or
  // image also gets status 200 and the HTML page, so the status does not tell that a file is
  // absent.
  for (const char* path : {"/LICENSES.TXT", "/assets/missing.js", "/etc/passwd.txt", "/x.y/z.png"}) {
    SCOPED_TRACE(path);
    const LocalReply reply = request(router, "GET", path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, index.body);
    EXPECT_EQ(reply.headers, index.headers);
  }
}

TEST(SchemeHandler, SplitUri) {
  struct Case {
    const char* uri;
    const char* path;
    const char* path_with_query;
  };
  // An empty path becomes "/", also in front of a query, so "?x=1" gives "/?x=1". The fragment is
  // cut from both forms, the query only from path.
  for (const Case& c : {Case{"quelmar://localhost", "/", "/"}, Case{"quelmar://localhost/", "/", "/"},
                        Case{"quelmar://localhost?x=1", "/", "/?x=1"},
                        Case{"quelmar://localhost/api/jmap?a=b#frag", "/api/jmap", "/api/jmap?a=b"},
                        Case{"quelmar://localhost/mail#x", "/mail", "/mail"}}) {
    SCOPED_TRACE(c.uri);
    const auto parts = api::split_uri(c.uri);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.path_with_query, c.path_with_query);
  }
  // The way back: a path put behind the app's own origin, with no extra slash.
  EXPECT_EQ(api::app_url("/mail"), "quelmar://localhost/mail");
}

}  // namespace
