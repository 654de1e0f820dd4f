// The router: the read-only test and request key by table, and its outcomes
// against the HTTPS stand-in (trusted through SSL_CERT_FILE).
#include "api/router.hpp"
#include "gate/gate.hpp"
#include "offline/accounts.hpp"
#include "offline/cache.hpp"
#include "offline/store.hpp"
#include "tests/support/state_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(ReadOnly, ByTable) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    bool read_only;
  };
  // GET counts as read-only whatever its path, while HEAD does not. A POST is judged by its body:
  // one Email/set among the calls spoils the whole batch, and an empty list, an empty call, an
  // object in place of the list or text that is not JSON all give false. Method names are compared
  // with their case, so Email/GET fails, and the path must match exactly, so "/api/jmap/" fails
  // too.
  const Case cases[] = {
      {"GET", "/api/anything", "", true},
      {"HEAD", "/api/anything", "", false},
      {"DELETE", "/api/files/1", "", false},
      {"POST", "/api/jmap", R"({"calls":[["Email/get",{},"0"],["Email/query",{},"1"]]})", true},
      {"POST", "/api/jmap", R"({"calls":[["Email/get",{},"0"],["Email/set",{},"1"]]})", false},
      {"POST", "/api/jmap", R"({"calls":[]})", false},
      {"POST", "/api/jmap", R"({"calls":[["Mailbox/changes"],["Email/queryChanges"],["Blob/parse"]]})", true},
      {"POST", "/api/jmap", R"({"calls":[["Email/GET",{},"0"]]})", false},
      {"POST", "/api/jmap", R"({"calls":[[]]})", false},
      {"POST", "/api/jmap", R"({"calls":{"a":["Email/get"]}})", false},
      {"POST", "/api/jmap", "nicht json", false},
      {"POST", "/api/jmap/", R"({"calls":[["Email/get",{},"0"]]})", false},
      {"PUT", "/api/jmap", R"({"calls":[["Email/get",{},"0"]]})", false},
      {"POST", "/api/workspace", R"({"op":"prefs.get","data":{}})", true},
      {"POST", "/api/workspace", R"({"op":"passkey.list"})", true},
      {"POST", "/api/workspace", R"({"op":"prefs.set"})", false},
      {"POST", "/api/workspace", R"({"op":["prefs.get"]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    EXPECT_EQ(api::is_read_only(c.method, c.path, bytes(c.body)), c.read_only);
  }
}

TEST(RequestKey, IsTheHexOfTheSeparatedParts) {
  // printf 'GET\0/api/x?a=1\0' | sha256sum
  EXPECT_EQ(api::request_key("GET", "/api/x?a=1", {}),
            "cf43b8f3c53753d67cd41b9bbfaa0c70446e64398995f14da452b944515f05e8");
  // The same parts must give the same key each time, or a stored answer could not be found again;
  // the query is part of the key.
  EXPECT_EQ(api::request_key("GET", "/api/x", {}), api::request_key("GET", "/api/x", {}));
  EXPECT_NE(api::request_key("GET", "/api/x?a=1", {}), api::request_key("GET", "/api/x?a=2", {}));
  // Joined without separators, both sides would be "POST/api/xa". The zero byte after the path
  // keeps them apart: "/api/x", zero, "a" against "/api/xa", zero.
  EXPECT_NE(api::request_key("POST", "/api/x", bytes("a")), api::request_key("POST", "/api/xa", {}));
}

class RouterTest : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so without this check the next
    // line would go on to use server_ after a failed start.
    if (HasFatalFailure()) return;
    state_ = make_state(server_->base_url() + "/", true);
  }
  void TearDown() override {
    // The State was built on the fixture's directory and server address, so it is let go before
    // the base class tears down.
    state_.reset();
    StandInTest::TearDown();
  }

  // The parse result is dereferenced without a check, so the address must be a valid https URL.
  // Passing false for configured gives a State that knows an address but counts as having no
  // server.
  std::shared_ptr<api::State> make_state(const std::string& address, bool configured) {
    return test_support::make_state(dir_, *server::parse_https_url(address),
                                    {policy::Policy{}, configured, std::nullopt});
  }

  // Without a '?' find gives npos and substr keeps the whole string; "/api/files/1?account=ext:1"
  // gives the path "/api/files/1" and keeps the query only in the second form. The app marker is
  // always added, so a test of calls without it must build its ApiCall by hand.
  api::LocalReply route(const std::string& method, const std::string& path_with_query, std::string body = "") {
    api::ApiCall call{method,
                      path_with_query.substr(0, path_with_query.find('?')),
                      path_with_query,
                      {{"content-type", "application/json"}, {"x-quelmar-app", "1"}},
                      bytes(body)};
    return api::route_api(*state_, call);
  }

  // Builds one scripted answer with a times value of 1, so a test that makes the same call twice
  // lists the rule twice. The delay holds the answer back, which the tests on overlapping calls
  // use to keep a request open.
  static json rule(const char* method, const char* path, int status, std::string body = "{}", int delay_ms = 0) {
    return {{"method", method},        {"path", path},
            {"status", status},        {"headers", json::array({json::array({"Content-Type", "application/json"})})},
            {"body", std::move(body)}, {"times", 1},
            {"delay_ms", delay_ms}};
  }

  std::shared_ptr<api::State> state_;
};

TEST_F(RouterTest, OutcomesByTable) {
  struct Case {
    const char* name;
    json rules;  // scripted before the call
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* reply;  // exact body
    // True when exactly one request must show up in the server's log, false when there must be
    // none.
    bool sent;
    bool online;
  };
  // A 500 or a plain 401 is the server's own answer and reaches the page, but 503 and 504 count as
  // the server being away: the reply becomes an offline 503 and the online flag drops. A read-only
  // call then gets the bare error, another call also a detail. The ext:1 rows name their account
  // once in the body and once in the query; neither is sent to the server, and the flag stays up.
  const Case cases[] = {
      {"bootstrap passes through", json::array(), "GET", "/api/app/bootstrap", "", 200,
       R"({"user":"anna@example.org","features":{"local":false,"availability":true,"limits":{"passwordMinLength":12,"maxAttachmentMb":25,"personalSignature":true,"freebusyExternal":false}}})",
       true, true},
      {"500 reaches the page unchanged", json::array({rule("GET", "/api/x", 500, R"({"error":"boom"})")}), "GET",
       "/api/x", "", 500, R"({"error":"boom"})", true, true},
      {"401 without revocation unchanged",
       json::array({rule("GET", "/api/app/bootstrap", 401, R"({"error":"login"})")}), "GET", "/api/app/bootstrap", "",
       401, R"({"error":"login"})", true, true},
      {"revoked device", json::array({rule("GET", "/api/app/bootstrap", 401, R"({"error":"device_revoked"})")}), "GET",
       "/api/app/bootstrap", "", 401, R"({"error":"device_revoked","host":null})", true, true},
      {"503 of a read-only call goes offline", json::array({rule("POST", "/api/jmap", 503)}), "POST", "/api/jmap",
       R"({"calls":[["Mailbox/get",{},"0"]]})", 503, R"({"error":"offline"})", true, false},
      {"504 of another call goes offline with detail", json::array({rule("DELETE", "/api/files/1", 504)}), "DELETE",
       "/api/files/1", "", 503, R"({"detail":"status 504","error":"offline"})", true, false},
      {"local command", json::array(), "POST", "/app/status", "", 404, R"({"error":"not_found"})", false, true},
      {"external account batch is queued when the bridge fails", json::array(), "POST", "/api/jmap",
       R"({"accountId":"ext:1","calls":[["Email/set",{},"0"]]})", 200,
       R"({"methodResponses":[["Email/set",{"accountId":"offline","created":{},"destroyed":[],"updated":{}},"0"]]})",
       false, true},
      {"external account call that cannot be queued", json::array(), "DELETE", "/api/files/1?account=ext:1", "", 503,
       R"({"detail":"Konto nicht mehr vorhanden","error":"offline"})", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the log and drops earlier rules, so that the count below belongs to this row alone.
    server_->reset();
    if (!c.rules.empty()) server_->script(c.rules);
    // All rows share one State, and the 503 and 504 rows leave the flag down for the next one.
    state_->online.store(true);
    const api::LocalReply reply = route(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(text_of(reply.body), c.reply);
    EXPECT_EQ(server_->log().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(state_->online.load(), c.online);
  }
}

TEST_F(RouterTest, ServerAnswersKeepOnlyTheGatewaysHeaders) {
  server_->script(
      json::array({{{"method", "GET"},
                    {"path", "/api/blob/1"},
                    {"status", 200},
                    {"headers", json::array({json::array({"Content-Type", "image/png"}), json::array({"X-Other", "1"}),
                                             json::array({"Set-Cookie", "vek_s=1"})})},
                    {"body", "png"}}}));
  const api::LocalReply reply = route("GET", "/api/blob/1");
  EXPECT_EQ(reply.status, 200);
  // X-Other and Set-Cookie must be gone, so a server cookie does not reach the page. The length 3
  // is that of the body "png".
  EXPECT_EQ(reply.headers, (api::HeaderList{{"content-type", "image/png"}, {"content-length", "3"}}));
  EXPECT_EQ(text_of(reply.body), "png");
}

// A blob fetch without the app marker (an <img>, a plain fetch) reaches the
// server only at the blob path it resolves to, never elsewhere.
TEST_F(RouterTest, ABlobCallWithoutTheMarkerNeverLeavesTheBlobPath) {
  server_->script(json::array({rule("GET", "/api/blob/b1", 200)}));
  // The URL parser drops tabs, so ".\t." passes the shape check and then
  // resolves as "..".
  for (const char* path : {"/api/blob/b1", "/branding/.\t./api/logout", "/api/blob/.\t."}) {
    SCOPED_TRACE(path);
    // Built by hand with an empty header list, because route() would add the marker.
    api::ApiCall call{"GET", path, path, {}, bytes("")};
    api::route_api(*state_, call);
  }
  const json log = server_->log();
  // Only the first path may appear. With the tab dropped, the second would resolve to /api/logout
  // and the third to /api/, and both must be stopped before anything is sent. The replies are
  // ignored, as the log is the proof.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/blob/b1");
}

TEST_F(RouterTest, WithoutAConfiguredServerNothingIsSent) {
  state_ = make_state(server_->base_url() + "/", false);
  for (const char* path : {"/api/app/bootstrap", "/api/jmap"}) {
    const api::LocalReply reply = route("GET", path);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(text_of(reply.body), R"({"error":"no_server"})");
    EXPECT_EQ(reply.headers, (api::HeaderList{{"content-type", "application/json"}, {"cache-control", "no-store"}}));
  }
  EXPECT_EQ(server_->log().size(), 0u);
}

TEST_F(RouterTest, ASessionCallInFlightTurnsOtherCallsAway) {
  // The answer takes 800 ms, which keeps the switch open while the calls below are made.
  server_->script(rule("POST", "/api/session/switch", 200, "{}", 800));
  std::thread first([this] { EXPECT_EQ(route("POST", "/api/session/switch", R"({"user":"b"})").status, 200); });
  // Polls for up to 200 times 5 ms, one second, until the switch is counted. Without this wait the
  // GET could run before the other thread has started its call and would not be refused.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 200 && state_->switch_counter.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return state_->switch_counter.load() == 1;
  }());
  const api::LocalReply refused = route("GET", "/api/app/bootstrap");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(text_of(refused.body), R"({"error":"session_changed"})");
  // A second session call is still sent; the server refuses it, so the
  // device signs out on its own.
  const api::LocalReply logout = route("POST", "/api/logout");
  EXPECT_EQ(logout.status, 200);
  EXPECT_EQ(text_of(logout.body), R"({"next":null,"ok":true})");
  first.join();
  // With the count at 1 the GET above was refused, so each session call has to take its own count
  // back when it ends, or calls would go on being turned away.
  EXPECT_EQ(state_->switch_counter.load(), 0u);
  // Both session calls reached the server (in either order), the GET did not.
  std::vector<std::string> paths;
  for (const auto& entry : server_->log()) paths.push_back(entry["path"]);
  // The order in the log depends on timing, so the paths are sorted before they are compared.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/logout", "/api/session/switch"}));
}

TEST_F(RouterTest, ABootstrapAnsweredAfterTheSessionMovedIsRefused) {
  // The answer is held for 600 ms and the session epoch moves on after about 200 ms, so the call
  // starts in one epoch and is answered in the next. The server's 200 must then not reach the
  // page, since it may describe the earlier session.
  server_->script(rule("GET", "/api/app/bootstrap", 200, R"({"user":"anna@example.org"})", 600));
  std::thread mover([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate::next_session_epoch(*state_->gate);
  });
  const api::LocalReply reply = route("GET", "/api/app/bootstrap");
  mover.join();
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(text_of(reply.body), R"({"error":"session_changed"})");
}

TEST_F(RouterTest, InsideTheUnreachableWindowReadOnlyCallsAreNotSent) {
  // A refused connection opens the window; the batch waits in the outbox.
  server_->refuse_for(std::chrono::milliseconds(60000));
  // Email/set is not read-only, so the page gets a 200 with empty results under the account
  // "offline" in place of an error.
  const api::LocalReply failed = route("POST", "/api/jmap", R"({"calls":[["Email/set",{},"0"]]})");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(
      text_of(failed.body),
      R"({"methodResponses":[["Email/set",{"accountId":"offline","created":{},"destroyed":[],"updated":{}},"0"]]})");
  EXPECT_TRUE(gate::is_unreachable(*state_->gate));
  EXPECT_FALSE(state_->online.load());
  server_->reset();  // the server is back, but the window stays open

  // Nothing was cached for this call, so there is no stored answer to fall back on and the page
  // gets the offline error.
  const api::LocalReply cached = route("POST", "/api/jmap", R"({"calls":[["Email/get",{},"0"]]})");
  EXPECT_EQ(cached.status, 503);
  EXPECT_EQ(text_of(cached.body), R"({"error":"offline"})");
  EXPECT_EQ(route("GET", "/api/app/bootstrap").status, 503);
  // The log was emptied by the reset, so zero means that neither read tried the server, although
  // it would have answered.
  EXPECT_EQ(server_->log().size(), 0u);

  // A call that is not read-only is sent and closes the window again.
  EXPECT_EQ(route("POST", "/api/workspace", R"({"op":"prefs.set"})").status, 200);
  EXPECT_FALSE(gate::is_unreachable(*state_->gate));
  EXPECT_TRUE(state_->online.load());
  EXPECT_EQ(route("GET", "/api/app/bootstrap").status, 200);
  // The two are the workspace call and the second bootstrap; the batch queued earlier is not sent
  // along with them.
  EXPECT_EQ(server_->log().size(), 2u);
}

TEST_F(RouterTest, ReadOnlyServerAnswersAreCachedUnderTheCurrentAccount) {
  // Sealing without a reachable session bus uses a key of this process.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelmar-no-bus", 1);
  const std::string account = "0123456789abcdef";
  // Puts the store under a known account, so that the lookups below can name the one the router
  // files its answers under.
  offline::rekey_store(*state_->store, account);
  const std::string read = R"({"calls":[["Mailbox/get",{},"0"]]})";
  const std::string write = R"({"calls":[["Email/set",{},"0"]]})";
  // The jmap rule stands twice, once for the read and once for the write, so both get the same 200
  // and only the kind of call can explain a difference in the cache.
  server_->script(json::array({rule("GET", "/api/x", 200, R"({"a":1})"), rule("GET", "/api/fehler", 500),
                               rule("POST", "/api/jmap", 200, R"({"methodResponses":[]})"),
                               rule("POST", "/api/jmap", 200, R"({"methodResponses":[]})")}));
  EXPECT_EQ(route("GET", "/api/x").status, 200);
  EXPECT_EQ(route("GET", "/api/fehler").status, 500);
  EXPECT_EQ(route("POST", "/api/jmap", read).status, 200);
  EXPECT_EQ(route("POST", "/api/jmap", write).status, 200);

  // Looks in the store directly rather than through the router, with the key built from method,
  // path and body. A changed body therefore means another entry.
  const auto cached = [&](const char* method, const char* path, const std::string& body) {
    return offline::cache_get(*state_->store, account, api::request_key(method, path, bytes(body)));
  };
  // The filtered headers are stored along with the body; {"a":1} is 7 bytes long.
  EXPECT_EQ(cached("GET", "/api/x", ""),
            (offline::CachedAnswer{
                200, {{"content-type", "application/json"}, {"content-length", "7"}}, bytes(R"({"a":1})")}));
  EXPECT_EQ(
      cached("POST", "/api/jmap", read),
      (offline::CachedAnswer{
          200, {{"content-type", "application/json"}, {"content-length", "22"}}, bytes(R"({"methodResponses":[]})")}));
  // An error answer is not kept even for a read, and a write is not kept even when it succeeds.
  EXPECT_EQ(cached("GET", "/api/fehler", ""), std::nullopt);
  EXPECT_EQ(cached("POST", "/api/jmap", write), std::nullopt);
}

}  // namespace
