// The gateway against the HTTPS stand-in: what arrives at the server, what
// comes back, the cookie jar, the clock and the unreachable window. The
// stand-in's test CA is trusted through SSL_CERT_FILE, OpenSSL's own
// convention for the system trust store.
#include "gate/gate.hpp"
#include "gate/persist.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/state_fixture.hpp"
#include "tests/support/tls_server.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

using nlohmann::json;

std::string text_of(const gate::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A loopback port on which nothing listens.
int closed_port() {
  // Binding with port 0 lets the kernel pick a free port, which getsockname then reads back. The
  // socket never listens and is closed before the return, so a connection to that port is refused.
  // The number is returned in host byte order.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Keeps the pairs in the order of the log, repeated names included, so a test can count how often
// a header was sent.
std::vector<std::pair<std::string, std::string>> logged_headers(const json& entry) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : entry["headers"]) out.emplace_back(h[0], h[1]);
  return out;
}

// Returns the first match, whatever the case of its name. An absent header gives nullopt while one
// sent without a value gives "", and the tests rely on that difference.
std::optional<std::string> logged_header(const json& entry, std::string_view name) {
  for (const auto& [key, value] : logged_headers(entry)) {
    if (util::ascii_equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

json rule(const char* method, const char* path, int status, const gate::Headers& headers = {}, std::string body = "") {
  json list = json::array();
  for (const auto& [name, value] : headers) list.push_back(json::array({name, value}));
  return {{"method", method},        {"path", path}, {"status", status}, {"headers", std::move(list)},
          {"body", std::move(body)}, {"times", 1}};
}

class GatePeerTest : public test_support::StandInTest {
 protected:
  // The base class has to run first: the gateway's address comes from the server it provides.
  void SetUp() override {
    StandInTest::SetUp();
    gate_ = make_gate(server_->base_url() + "/");
  }

  // Builds a further gateway with its own state, so a test can give it another address or shorter
  // limits without touching gate_.
  static std::shared_ptr<gate::Gate> make_gate(const std::string& address, net::Settings settings = net::Settings{}) {
    auto url = server::parse_https_url(address);
    EXPECT_TRUE(url.has_value()) << address;
    test_support::GateOptions options;
    options.client = settings;
    return test_support::make_gate(*url, std::move(options));
  }

  util::Result<gate::GateResponse> send(const std::string& method, const std::string& path, gate::Headers headers = {},
                                        std::string body = "") {
    // The request holds just a span of the body, so the bytes are kept in a member that outlives
    // the call. The next send replaces them, so two sends must not overlap.
    body_ = std::move(body);
    gate::GateRequest request;
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    request.body = std::span(reinterpret_cast<const std::uint8_t*>(body_.data()), body_.size());
    return gate::send_via_gate(*gate_, request);
  }

  // The lambda returns by value, so the caller gets a snapshot that later answers do not change.
  gate::CookieJar jar() {
    return gate_->cookie_jar.with([](const gate::CookieJar& j) { return j; });
  }

  std::shared_ptr<gate::Gate> gate_;
  std::string body_;
};

// Of the seven headers given here, Content-Type, accept-language, Range and If-None-Match arrive
// unchanged. Cookie, X-Quelmar-App and Authorization must not pass through from the caller.
TEST_F(GatePeerTest, RequestCarriesTheClientHeadersAndOnlyFiveOfTheCallers) {
  const auto reply = send("POST", "/api/jmap?x=1",
                          {{"Content-Type", "application/json"},
                           {"Cookie", "stolen=1"},
                           {"X-Quelmar-App", "1"},
                           {"accept-language", "de"},
                           {"Range", "bytes=0-1"},
                           {"If-None-Match", "\"e1\""},
                           {"Authorization", "Bearer x"}},
                          R"({"calls":[]})");
  ASSERT_TRUE(reply.ok()) << reply.failure();
  const json log = server_->log();
  ASSERT_EQ(log.size(), 1u);
  const json& entry = log[0];
  EXPECT_EQ(entry["method"], "POST");
  EXPECT_EQ(entry["path"], "/api/jmap?x=1");
  EXPECT_EQ(test_support::base64_decode(entry["body_b64"].get<std::string>()), R"({"calls":[]})");
  // The empty jar still sends its Cookie header, with an empty value.
  EXPECT_EQ(logged_header(entry, "Cookie"), "");
  EXPECT_EQ(logged_header(entry, "X-Quelmar-Client"), gate::client_value);
  // The gateway was built from the base URL with a "/" added; an origin has no path, so the slash
  // must be gone here.
  EXPECT_EQ(logged_header(entry, "Origin"), server_->base_url());
  EXPECT_EQ(logged_header(entry, "User-Agent"), net::user_agent);
  EXPECT_EQ(logged_header(entry, "Accept"), "*/*");
  EXPECT_EQ(logged_header(entry, "Accept-Encoding"), "gzip");
  EXPECT_EQ(logged_header(entry, "Content-Type"), "application/json");
  EXPECT_EQ(logged_header(entry, "accept-language"), "de");
  EXPECT_EQ(logged_header(entry, "Range"), "bytes=0-1");
  EXPECT_EQ(logged_header(entry, "If-None-Match"), "\"e1\"");
  for (const char* dropped : {"X-Quelmar-App", "Authorization", "DPoP", "Expect"}) {
    EXPECT_FALSE(logged_header(entry, dropped).has_value()) << dropped;
  }
  // Only the gateway's Cookie line, not the caller's.
  int cookies = 0;
  // logged_header stops at the first match and would miss a second Cookie line, so the lines are
  // counted. Each comparison adds 0 or 1.
  for (const auto& [name, value] : logged_headers(entry)) cookies += name == "Cookie";
  EXPECT_EQ(cookies, 1);
  // Without a caller content type no type of the client's own is sent.
  ASSERT_TRUE(send("POST", "/api/workspace", {}, R"({"op":"notice"})").ok());
  EXPECT_FALSE(logged_header(server_->log()[1], "Content-Type").has_value());
}

TEST_F(GatePeerTest, SetCookieAnswersFillTheJarWhichTheNextRequestSends) {
  // The Set-Cookie lines cover the parser's cases: attributes after the first ";" are dropped,
  // blanks around name and value are trimmed (" vek_b = 1 " becomes vek_b=1), an empty value
  // removes the cookie set before it, and a line without "=" is ignored.
  server_->script(rule("POST", "/api/session/switch", 200,
                       {{"Set-Cookie", "vek_s=abc; Path=/; Secure; HttpOnly"},
                        {"Set-Cookie", " vek_b = 1 ; Max-Age=3600"},
                        {"Set-Cookie", "old=1"},
                        {"Set-Cookie", "old=; Path=/"},
                        {"Set-Cookie", "novalue"},
                        {"Content-Type", "application/json"}},
                       "{}"));
  const std::uint64_t epoch = gate_->session_epoch.load();
  gate::GateRequest request;
  request.method = "POST";
  request.path = "/api/session/switch";
  // This flag sets the request apart from those made by send(), and it is what lets a changed jar
  // move the epoch.
  request.session_change = true;
  ASSERT_TRUE(gate::send_via_gate(*gate_, request).ok());
  EXPECT_EQ(jar(), (gate::CookieJar{{"vek_b", "1"}, {"vek_s", "abc"}}));
  // A session change that changed the jar moves the epoch.
  EXPECT_EQ(gate_->session_epoch.load(), epoch + 1);
  EXPECT_TRUE(gate::has_session(*gate_));

  const auto reply = send("GET", "/api/app/bootstrap");
  ASSERT_TRUE(reply.ok());
  // The cookies are sent in the order of their names: vek_s was set first, yet vek_b leads.
  EXPECT_EQ(logged_header(server_->log()[1], "Cookie"), "vek_b=1; vek_s=abc");
  // An ordinary request leaves the epoch alone even when cookies change.
  server_->script(rule("GET", "/api/x", 200, {{"Set-Cookie", "vek_s=def"}}));
  ASSERT_TRUE(send("GET", "/api/x").ok());
  EXPECT_EQ(jar().at("vek_s"), "def");
  // Still one above the starting value: the new vek_s came with a request that was not marked as a
  // session change.
  EXPECT_EQ(gate_->session_epoch.load(), epoch + 1);
}

TEST_F(GatePeerTest, AnAsyncAnswerIsAppliedBeforeItsCompletionWhichMayAskTheServerAgain) {
  // Both answers are scripted up front, since the second request is sent from inside the
  // completion of the first.
  server_->script(json::array({rule("POST", "/api/first", 200, {{"Set-Cookie", "vek_s=abc"}}, "{}"),
                               rule("GET", "/api/second", 200, {}, "zwei")}));
  gate::GateRequest request;
  request.method = "POST";
  request.path = "/api/first";
  std::promise<std::string> seen;
  std::future<std::string> result = seen.get_future();
  // The completion refers to locals of this test, so the test has to wait for the promise before
  // it ends. Each path through the completion sets it exactly once.
  gate::send_via_gate_async(*gate_, request, [&](util::Result<gate::GateResponse> outcome) {
    if (!outcome.ok()) {
      seen.set_value("first: " + outcome.failure());
      return;
    }
    // The jar already holds the answer's cookie, and the completion runs
    // where it may wait for the server: on the network thread this would
    // never end.
    const std::string cookie = jar().contains("vek_s") ? jar().at("vek_s") : "-";
    // A blocking call made on purpose from within the completion. It can finish only if the thread
    // running the completion is not the one that has to carry this exchange.
    const auto second = send("GET", "/api/second");
    seen.set_value(cookie + " " + (second.ok() ? text_of(second.value().body) : second.failure()));
  });
  // The limit turns a completion that blocks itself into a failed test instead of a hang.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(result.get(), "abc zwei");
  ASSERT_EQ(server_->log().size(), 2U);
  EXPECT_EQ(logged_header(server_->log()[1], "Cookie"), "vek_s=abc");
}

TEST_F(GatePeerTest, RedirectsComeBackAsTheyAreWithOnlyTheKeptHeaders) {
  server_->script(rule("GET", "/api/files/1", 302,
                       {{"Location", "https://elsewhere.example/"},
                        {"Content-Type", "text/plain"},
                        {"ETag", "\"v1\""},
                        {"Cache-Control", "private"},
                        {"Content-Disposition", "attachment; filename=a.txt"},
                        {"Accept-Ranges", "bytes"},
                        {"Content-Range", "bytes 0-1/2"},
                        {"X-Secret", "1"},
                        {"Set-Cookie", "vek_s=1"},
                        {"Content-Security-Policy", "none"}},
                       "ab"));
  const auto reply = send("GET", "/api/files/1");
  ASSERT_TRUE(reply.ok()) << reply.failure();
  EXPECT_EQ(reply.value().status, 302);
  EXPECT_EQ(text_of(reply.value().body), "ab");
  // Names come back in lower case, and the length 2 is that of "ab". Location, X-Secret,
  // Set-Cookie and Content-Security-Policy are held back from the caller.
  const gate::Headers expected = {{"content-type", "text/plain"}, {"etag", "\"v1\""},
                                  {"cache-control", "private"},   {"content-disposition", "attachment; filename=a.txt"},
                                  {"accept-ranges", "bytes"},     {"content-range", "bytes 0-1/2"},
                                  {"content-length", "2"}};
  EXPECT_EQ(reply.value().headers, expected);
  EXPECT_EQ(server_->log().size(), 1u);  // not followed
}

TEST_F(GatePeerTest, GzipBodiesArriveDecodedWithTheirDecodedLength) {
  // 5000 equal characters compress to far fewer bytes, so a content-length taken from the
  // compressed body could not pass for the decoded one.
  const std::string body(5000, 'x');
  json gz = rule("GET", "/api/blob/b1", 200, {{"Content-Type", "text/plain"}}, body);
  gz["gzip"] = true;
  server_->script(gz);
  const auto reply = send("GET", "/api/blob/b1");
  ASSERT_TRUE(reply.ok()) << reply.failure();
  EXPECT_EQ(text_of(reply.value().body), body);
  EXPECT_EQ(reply.value().headers,
            (gate::Headers{{"content-type", "text/plain"}, {"content-length", std::to_string(body.size())}}));
}

TEST_F(GatePeerTest, PathsThatLeaveTheServerAreRefusedBeforeAnythingIsSent) {
  // URL parsing reads "\" as "/", strips tabs and trims leading blanks, so several of these name
  // another host without starting with "//". "/\t/evil.example/", for one, turns into
  // "//evil.example/". The check therefore has to look at the resolved address, not at the raw
  // text.
  for (const char* path :
       {"//evil.example/api/x", "/\\evil.example/api/x", "\\\\evil.example/x", "https://evil.example/api/x",
        "http://127.0.0.1/api/x", "javascript:alert(1)", " //evil.example/", "/\t/evil.example/"}) {
    SCOPED_TRACE(path);
    const auto reply = send("GET", path);
    EXPECT_FALSE(reply.ok());
  }
  EXPECT_EQ(server_->log().size(), 0u);
  // Dot segments and backslashes stay on the server.
  ASSERT_TRUE(send("GET", "/api/../api/x\\y?q=a b").ok());
  // A full address is accepted when it points to the gateway's own server; what arrives is its
  // path.
  ASSERT_TRUE(send("GET", server_->base_url() + "/api/same").ok());
  const json log = server_->log();
  ASSERT_EQ(log.size(), 2u);
  // Traced: ".." removes the first "api", the second takes its place, "\" becomes "/", and the
  // blank in the query is written as %20.
  EXPECT_EQ(log[0]["path"], "/api/x/y?q=a%20b");
  EXPECT_EQ(log[1]["path"], "/api/same");
}

TEST_F(GatePeerTest, RefusalsBeforeSending) {
  gate::GateRequest request;
  request.method = "GET";
  request.path = "/api/app/bootstrap";
  // Moving the epoch and then asking for one less gives an epoch that has already passed, as for a
  // request prepared before a session change.
  request.expected_epoch = gate::next_session_epoch(*gate_) - 1;
  const auto moved = gate::send_via_gate(*gate_, request);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.failure(), "session_changed");
  // With the current epoch the first check passes, so the next refusal can come only from the
  // method. Its blank would otherwise add a second target to the request line.
  request.expected_epoch = gate_->session_epoch.load();
  request.method = "GET /x";
  const auto bad_method = gate::send_via_gate(*gate_, request);
  ASSERT_FALSE(bad_method.ok());
  EXPECT_EQ(bad_method.failure(), "invalid HTTP method");
  // The line break in the value would start a header line of its own if it were written out as it
  // stands.
  const auto injected = send("GET", "/api/x", {{"Accept", "a\r\nX-Evil: 1"}});
  EXPECT_FALSE(injected.ok());
  EXPECT_EQ(server_->log().size(), 0u);
  request.method = "GET";
  // The same request with a proper method goes through, which shows that nothing else in it caused
  // the refusals above.
  EXPECT_TRUE(gate::send_via_gate(*gate_, request).ok());
}

TEST_F(GatePeerTest, AnAnswerAfterTheSessionMovedLeavesJarAndClockAlone) {
  // The answer takes 600 ms and the epoch moves after about 200 ms, so the request starts in one
  // session and its answer arrives in the next. A second thread moves the epoch because send()
  // blocks this one.
  json slow = rule("GET", "/api/slow", 200, {{"Set-Cookie", "vek_s=late"}, {"Date", "Mon, 01 Jan 2035 00:00:00 GMT"}});
  slow["delay_ms"] = 600;
  server_->script(slow);
  std::thread mover([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate::next_session_epoch(*gate_);
  });
  const auto reply = send("GET", "/api/slow");
  // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  mover.join();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value().status, 200);
  // The caller still gets the late answer; just its side effects, the cookie vek_s=late and the
  // Date, are discarded.
  EXPECT_TRUE(jar().empty());
  EXPECT_EQ(gate_->clock_offset.load(), 0);
  // In the same session the Date moves the offset (the clock stays unknown).
  server_->script(rule("GET", "/api/date", 200, {{"Date", "Mon, 01 Jan 2035 00:00:00 GMT"}}));
  ASSERT_TRUE(send("GET", "/api/date").ok());
  EXPECT_GT(gate_->clock_offset.load(), 0);
  // A Date on an ordinary answer adjusts the offset but does not count as a known clock;
  // sync_clock sets that, as a later test shows.
  EXPECT_FALSE(gate_->clock_known.load());
}

TEST_F(GatePeerTest, ConnectionFailuresAndTimeOutsOpenTheWindowAnswersCloseIt) {
  // Refused at the TCP level.
  auto nowhere = make_gate("https://127.0.0.1:" + std::to_string(closed_port()) + "/");
  gate::GateRequest request;
  request.method = "GET";
  request.path = "/api/app/bootstrap";
  EXPECT_FALSE(gate::send_via_gate(*nowhere, request).ok());
  EXPECT_TRUE(gate::is_unreachable(*nowhere));

  // Reset by the stand-in during the handshake.
  server_->refuse_for(std::chrono::milliseconds(60000));
  auto refused = make_gate(server_->base_url() + "/");
  EXPECT_FALSE(gate::send_via_gate(*refused, request).ok());
  EXPECT_TRUE(gate::is_unreachable(*refused));
  // Lifts the refusal, which would otherwise last 60 seconds and spoil the cases that follow.
  server_->reset();

  // A time-out.
  json slow = rule("GET", "/api/slow", 200);
  // The answer comes far later than the client waits; the client's limit is
  // roomy enough that the next, prompt answer still fits on a loaded machine.
  slow["delay_ms"] = 30000;
  server_->script(slow);
  auto impatient = make_gate(server_->base_url() + "/",
                             net::Settings{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
  request.path = "/api/slow";
  EXPECT_FALSE(gate::send_via_gate(*impatient, request).ok());
  EXPECT_TRUE(gate::is_unreachable(*impatient));

  // Any answer, 503 included, closes it again.
  server_->script(rule("GET", "/api/app/bootstrap", 503));
  request.path = "/api/app/bootstrap";
  // Goes through the same gateway whose window the time-out has just opened, so the check below
  // sees that window close rather than one that was never open.
  const auto unavailable = gate::send_via_gate(*impatient, request);
  ASSERT_TRUE(unavailable.ok()) << unavailable.failure();
  EXPECT_EQ(unavailable.value().status, 503);
  EXPECT_FALSE(gate::is_unreachable(*impatient));

  // A connection closed without an answer is no connection failure.
  json drop = rule("GET", "/api/drop", 200);
  drop["drop"] = true;
  server_->script(drop);
  // Uses gate_, which has had no failure so far in this test, so an open window could only come
  // from this dropped exchange.
  EXPECT_FALSE(send("GET", "/api/drop").ok());
  EXPECT_FALSE(gate::is_unreachable(*gate_));
}

TEST_F(GatePeerTest, ALateOutcomeOfARequestToThePreviousServerLeavesTheNewServersWindowAlone) {
  // A request to the stand-in is still on its way when the gateway moves to
  // another server; its outcome arrives afterwards.
  struct Case {
    const char* name;
    json slow;                        // the stand-in's late outcome
    std::chrono::milliseconds limit;  // the client's for a whole exchange
    bool new_server_away;             // the new server cannot be reached
  };
  json timed_out = rule("GET", "/api/slow", 200);
  timed_out["delay_ms"] = 30000;  // far beyond the client's limit: a time-out
  json answered = rule("GET", "/api/slow", 200);
  answered["delay_ms"] = 1500;
  const std::vector<Case> cases = {
      {"a time-out does not open the new server's window", timed_out, std::chrono::milliseconds(1500), false},
      {"an answer does not close the new server's window", answered, std::chrono::milliseconds(20000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the log as well, which the wait below depends on: an entry left from the previous
    // case would end it at once.
    server_->reset();
    server_->script(c.slow);
    auto moving = make_gate(server_->base_url() + "/", net::Settings{std::chrono::milliseconds(5000), c.limit});
    gate::GateRequest request;
    request.method = "GET";
    request.path = "/api/slow";
    std::promise<util::Result<gate::GateResponse>> late;
    gate::send_via_gate_async(
        *moving, request, [&late](util::Result<gate::GateResponse> outcome) { late.set_value(std::move(outcome)); });
    // Waits up to 5 s (500 times 10 ms) until the old server has logged the request. Moving the
    // gateway earlier could send the request to the new server, and the test would then prove
    // nothing.
    for (int i = 0; i < 500 && server_->log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(server_->log().empty());
    // Nothing listens at the new address. In the first case nothing is sent there, so its window
    // has no reason of its own to open.
    auto other = server::parse_https_url("https://127.0.0.1:" + std::to_string(closed_port()) + "/");
    ASSERT_TRUE(other);
    gate::replace_server(*moving, *other);
    if (c.new_server_away) {
      gate::GateRequest probe;
      probe.method = "GET";
      probe.path = "/api/app/bootstrap";
      // Opens the new server's window before the old answer arrives, so there is something that
      // answer could wrongly close.
      EXPECT_FALSE(gate::send_via_gate(*moving, probe).ok());
      ASSERT_TRUE(gate::is_unreachable(*moving));
    }
    std::future<util::Result<gate::GateResponse>> outcome = late.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // One flag serves both expectations. In the time-out case the late outcome fails and the
    // window must stay closed; in the other the late answer succeeds and the window must stay
    // open.
    EXPECT_EQ(outcome.get().ok(), c.new_server_away);
    EXPECT_EQ(gate::is_unreachable(*moving), c.new_server_away);
  }
}

TEST_F(GatePeerTest, SyncClockSendsABareHeadOfTheServerRoot) {
  // The zone is written as +0000 instead of the usual GMT, so this also covers a numeric zone in
  // the Date.
  server_->script(rule("HEAD", "/", 200, {{"Date", "Thu, 01 Jan 2099 00:00:00 +0000"}}));
  // nullopt means success; on failure the function returns a text.
  EXPECT_EQ(gate::sync_clock(*gate_), std::nullopt);
  EXPECT_TRUE(gate_->clock_known.load());
  EXPECT_GT(gate_->clock_offset.load(), 0);
  const json log = server_->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "HEAD");
  EXPECT_EQ(log[0]["path"], "/");
  for (const char* absent : {"Cookie", "X-Quelmar-Client", "Origin", "DPoP"}) {
    EXPECT_FALSE(logged_header(log[0], absent).has_value()) << absent;
  }
  // Unreachable: the window's text comes back.
  auto nowhere = make_gate("https://127.0.0.1:" + std::to_string(closed_port()) + "/");
  EXPECT_NE(gate::sync_clock(*nowhere), std::nullopt);
  EXPECT_TRUE(gate::is_unreachable(*nowhere));
}

TEST_F(GatePeerTest, AFailureTellsWhetherTheRequestMayHaveReachedTheServer) {
  gate::GateRequest request;
  request.method = "POST";
  request.path = "/api/jmap";
  const std::string batch = R"({"calls":[]})";
  // The request is reused for each case below and holds just a span, so batch has to live as long
  // as the loop.
  request.body = std::span(reinterpret_cast<const std::uint8_t*>(batch.data()), batch.size());
  auto impatient = [&] {
    return make_gate(server_->base_url() + "/",
                     net::Settings{std::chrono::milliseconds(5000), std::chrono::milliseconds(1500)});
  };
  struct Case {
    const char* name;
    std::function<std::shared_ptr<gate::Gate>()> prepare;
    bool may_have_arrived;
  };
  const std::vector<Case> cases = {
      {"nothing listens", [&] { return make_gate("https://127.0.0.1:" + std::to_string(closed_port()) + "/"); }, false},
      {"reset during the handshake",
       [&] {
         server_->refuse_for(std::chrono::milliseconds(60000));
         return make_gate(server_->base_url() + "/");
       },
       false},
      {"read, then the connection dropped",
       [&] {
         json drop = rule("POST", "/api/jmap", 200);
         drop["drop"] = true;
         server_->script(drop);
         return make_gate(server_->base_url() + "/");
       },
       true},
      {"a kept-alive connection closed after reading it",
       [&] {
         // A reused connection that closes without an answer is where HTTP clients tend to send a
         // request again by themselves. The count of POSTs below would show such a repeat as 2.
         auto gate = make_gate(server_->base_url() + "/");
         // The first exchange leaves its connection open for the next.
         EXPECT_TRUE(gate::send_via_gate(*gate, gate::GateRequest{{}, "GET", "/api/ping", {}, {}}).ok());
         json drop = rule("POST", "/api/jmap", 200);
         drop["drop"] = true;
         drop["times"] = 1;
         server_->script(drop);
         return gate;
       },
       true},
      {"no answer in time",
       [&] {
         json slow = rule("POST", "/api/jmap", 200);
         slow["delay_ms"] = 30000;
         server_->script(slow);
         return impatient();
       },
       true},
      {"the body stops halfway",
       [&] {
         // The status and the first piece of the body go out at once and the rest after 30 s,
         // beyond the client's 1.5 s. The server has plainly taken the request although the client
         // ends up with a failure.
         server_->script(
             json{{"method", "POST"},
                  {"path", "/api/jmap"},
                  {"times", 1},
                  {"stream", json::array({"{\"method", json{{"data", "Responses\""}, {"delay_ms", 30000}}})}});
         return impatient();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    auto gate = c.prepare();
    const auto outcome = gate::send_via_gate(*gate, request);
    ASSERT_FALSE(outcome.ok());
    // The failure text is all that is passed on, so it has to carry the difference between a
    // request that may have arrived and one that cannot have.
    EXPECT_EQ(gate::may_have_arrived(outcome.failure()), c.may_have_arrived) << outcome.failure();
    // What the server did not log it cannot have taken; what it took, it
    // took once.
    int posts = 0;
    // Counts POSTs only, since the kept-alive case also logs the GET that opened its connection.
    for (const json& entry : server_->log()) posts += entry["method"] == "POST" ? 1 : 0;
    EXPECT_EQ(posts, c.may_have_arrived ? 1 : 0);
    if (!c.may_have_arrived) {
      EXPECT_TRUE(server_->log().empty());
    }
  }
  server_->reset();

  // The gateway's own answers: only a 503 shows that nothing was taken.
  for (const auto& [status, arrived] :
       std::vector<std::pair<std::uint16_t, bool>>{{502, true}, {503, false}, {504, true}}) {
    // A 502 or 504 comes from a gateway that may already have passed the request on, so it cannot
    // be taken as proof that nothing happened.
    EXPECT_EQ(gate::may_have_arrived(*gate::unavailable_status_failure(status)), arrived) << status;
  }
  EXPECT_FALSE(gate::may_have_arrived(gate::session_changed));
  EXPECT_FALSE(gate::may_have_arrived("Verbindung fehlgeschlagen"));
}

TEST_F(GatePeerTest, ACallWithoutTheMarkerGoesOnlyToTheBlobOrBrandingPathItResolvesTo) {
  struct Case {
    const char* path;
    bool sent;
  };
  // The path is judged after resolution, with %2e read as "." and "\" as "/". In
  // "/api/blob/x/%2E%2E/%2e%2E/%2e%2e/api/logout" the three steps up remove x, blob and api,
  // leaving "/api/logout", which is refused. In "/branding/.\t./api/logout" the tab disappears and
  // leaves "..", with the same result.
  const Case cases[] = {
      {"/api/blob/abc123", true},
      {"/branding/logo.svg", true},
      {"/api/blob/x\\..\\..\\api\\logout", false},
      {"/api/blob/x/../../api/logout", false},
      {"/api/blob/%2e%2e/%2e%2e/api/logout", false},
      {"/api/blob/x/%2E%2E/y", true},  // stays a blob path: "/api/blob/y"
      {"/api/blob/x/%2E%2E/%2e%2E/%2e%2e/api/logout", false},
      {"/branding/../api/logout", false},
      {"/branding/.\t./api/logout", false},
      {"/api/blob/.\t.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The log is not cleared between cases, so each one is measured by how much it grows.
    const std::size_t before = server_->log().size();
    gate::GateRequest request;
    request.method = "GET";
    request.path = c.path;
    request.without_marker = true;
    const auto reply = gate::send_via_gate(*gate_, request);
    EXPECT_EQ(reply.ok(), c.sent);
    EXPECT_EQ(server_->log().size(), before + (c.sent ? 1 : 0));
  }
  // Checks the paths as the server received them, independently of which cases were expected to
  // pass.
  for (const json& entry : server_->log()) {
    const std::string path = entry["path"];
    EXPECT_TRUE(path.starts_with("/api/blob/") || path.starts_with("/branding/")) << path;
  }
  // With the marker the same resolution rules as for every call apply.
  ASSERT_TRUE(send("GET", "/api/blob/x/../../../api/logout").ok());
  // The three steps up remove x, blob and api. The marked request may leave the blob path this way
  // because it still ends on the same server.
  EXPECT_EQ(server_->log().back()["path"], "/api/logout");
}

// A server whose certificate no trusted CA signed, or one signed for another
// name, gets nothing; the same server with a certificate for its address
// answers, so the refusals come from those two checks.
TEST_F(GatePeerTest, TheGatewayRefusesAnUntrustedCertificateAndAnotherHostsName) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("quelmar-gate-tls-" + std::to_string(::getpid()));
  const test_support::Signer stand_in_ca{server_->ca_file(), server_->state_dir() / "ca-key.pem"};
  struct Case {
    const char* name;
    const char* subject_alt_name;
    bool signed_by_trusted_ca;
    bool answered;
  };
  // The first row has the right address but no trusted signer, the second a trusted signer but the
  // wrong name. Each breaks one check, and the third passes both.
  const Case cases[] = {
      {"self-signed", "IP:127.0.0.1", false, false},
      {"another host", "DNS:other.example", true, false},
      {"this address", "IP:127.0.0.1", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path certificate_dir = dir / c.name;
    ASSERT_TRUE(test_support::make_certificate(
        certificate_dir, c.subject_alt_name,
        c.signed_by_trusted_ca ? std::optional<test_support::Signer>(stand_in_ca) : std::nullopt));
    test_support::TlsServer tls(certificate_dir);
    ASSERT_TRUE(tls.listening());
    auto gate = make_gate(tls.base_url() + "/");
    gate::GateRequest request;
    request.method = "GET";
    request.path = "/";
    const auto reply = gate::send_via_gate(*gate, request);
    // The failure text is read only when there is one, hence the empty string for an answer.
    EXPECT_EQ(reply.ok(), c.answered) << (reply.ok() ? std::string() : reply.failure());
    if (reply.ok()) {
      EXPECT_EQ(reply.value().status, 200);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
