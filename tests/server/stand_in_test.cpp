// The stand-in of the user's server, seen from a libcurl client verifying TLS
// against the CA the stand-in makes at start.
#include "tests/support/stand_in.hpp"
#include "util/base64.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using test_support::HeaderList;
using test_support::HttpClient;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::StandIn;

// Shares one StandIn process across the suite, since starting it per test would be slow. Isolation
// comes from SetUp(), which resets the server before a test body runs, so scripted rules, the
// request log and a seeded mail store do not carry over. Tests that count log entries or expect
// the built-in answers depend on that.
class StandInTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite and TearDownTestSuite() once
  // after the last. Dropping the pointer there ends the server process at a known point instead of
  // during static destruction.
  static void SetUpTestSuite() { server_ = std::make_unique<StandIn>(); }
  static void TearDownTestSuite() { server_.reset(); }
  // The reset runs before a test rather than after it, so a test that stopped early on a failed
  // ASSERT still leaves the next one a fresh state.
  void SetUp() override { server().reset(); }

  static StandIn& server() { return *server_; }

  // Sends through the StandIn's own client, so callers give a path with its query and no host or
  // CA file. An HTTP error status is not a failure here; 404 or 500 comes back to the caller. A
  // transport error is recorded with EXPECT rather than ASSERT, because ASSERT cannot be used in a
  // function that returns a value, and the caller still gets the response.
  static HttpResponse send(const std::string& method, const std::string& path, std::string body = {},
                           HeaderList headers = {}, bool chunked = false) {
    HttpRequest request;
    request.method = method;
    request.url = path;
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.chunked = chunked;
    // The request is moved away here, so the failure message below must use the parameters method
    // and path, not the fields of request.
    HttpResponse response = server().request(std::move(request));
    EXPECT_EQ(response.curl_code, 0) << method << " " << path << ": " << response.error;
    return response;
  }

 private:
  // GoogleTest builds a new fixture object per test, so the server has to be static to outlive
  // them. Declaring it inline gives it its definition inside the class.
  static inline std::unique_ptr<StandIn> server_;
};

TEST_F(StandInTest, AnswersWithoutRulesByDefault) {
  // A braced list whose entries are all pairs starting with a string becomes a JSON object,
  // otherwise an array. That rule decides the shape of the literals throughout these tests, and it
  // is why json::array is spelled out where a list of pairs must stay a list.
  const json bootstrap = {{"user", "anna@example.org"},
                          {"features",
                           {{"local", false},
                            {"availability", true},
                            {"limits",
                             {{"passwordMinLength", 12},
                              {"maxAttachmentMb", 25},
                              {"personalSignature", true},
                              {"freebusyExternal", false}}}}}};
  const json not_found = {{"error", "not_found"}};
  struct Case {
    const char* method;
    const char* path;
    long status;
    json body;  // null: no body expected
  };
  // The second row shows that a query does not change the answer, the fourth that the bootstrap
  // path answers GET but not POST. The last row is an unknown path below the control prefix, which
  // gets the same JSON 404 as an ordinary one.
  const Case cases[] = {
      {"GET", "/api/app/bootstrap", 200, bootstrap},
      {"GET", "/api/app/bootstrap?lang=de", 200, bootstrap},
      {"HEAD", "/", 200, nullptr},
      {"POST", "/api/app/bootstrap", 404, not_found},
      {"GET", "/api/jmap", 404, not_found},
      {"GET", "/__stand_in/nothing", 404, not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const HttpResponse r = send(c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.header("Date").has_value());
    // A null body stands for an empty response with Content-Length 0. Other bodies are compared
    // after parsing, so member order and white space do not matter, while Content-Length is
    // checked against the bytes that arrived.
    if (c.body.is_null()) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("Content-Length"), "0");
    } else {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
      EXPECT_EQ(json::parse(r.body), c.body);
    }
  }
}

TEST_F(StandInTest, ScriptedRuleKeepsHeaderOrderAndRunsOutAfterTimes) {
  // The names are deliberately not in alphabetical order and Set-Cookie appears twice. A server
  // that kept headers in a sorted or unique-key map would change the order or lose a cookie, and
  // the comparison below would show it.
  const HeaderList rule_headers = {{"X-Zulu", "1"},
                                   {"Content-Type", "text/plain; charset=utf-8"},
                                   {"Set-Cookie", "a=1"},
                                   {"X-Alpha", "2"},
                                   {"Set-Cookie", "b=2"}};
  json headers = json::array();
  // Pushes two-element arrays, not object members, because headers is already an array. The rule
  // format needs this list of pairs to carry order and repeated names.
  for (const auto& [name, value] : rule_headers) headers.push_back({name, value});
  // Both rules match the same request. This one has no "times" and so never runs out; the one
  // scripted after it takes precedence until its two answers are spent.
  server().script(json::array({
      {{"method", "GET"}, {"path", "/api/workspace"}, {"status", 200}, {"body", "older"}},
  }));
  server().script(json::array({
      {{"method", "GET"},
       {"path", "/api/workspace"},
       {"status", 203},
       {"headers", headers},
       {"body", "newer"},
       {"times", 2}},
  }));

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("answer " + std::to_string(i + 1));
    const HttpResponse r = send("GET", "/api/workspace");
    EXPECT_EQ(r.status, 203);
    EXPECT_EQ(r.body, "newer");
    // Guards the iterator arithmetic on the next line, which would run past the end if fewer
    // headers came back. The 5 there is the length of rule_headers and has to change with it.
    // Headers the server adds itself are expected after the scripted ones.
    ASSERT_GE(r.headers.size(), rule_headers.size());
    EXPECT_EQ(HeaderList(r.headers.begin(), r.headers.begin() + 5), rule_headers);
    EXPECT_EQ(r.header("Content-Length"), "5");
  }
  // The newer rule is used up; the older, unlimited one answers from now on.
  for (int i = 0; i < 2; ++i) {
    const HttpResponse r = send("GET", "/api/workspace");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "older");
  }
}

TEST_F(StandInTest, RulesMatchMethodAndExactPathOrPrefix) {
  // Three ways to match: a path ending in "*" matches by prefix, a path without it must be equal,
  // and a rule without "method" takes any method.
  server().script(json::array({
      {{"method", "GET"}, {"path", "/api/blob/*"}, {"status", 200}, {"body", "blob"}},
      {{"method", "PUT"}, {"path", "/api/session/current"}, {"status", 204}},
      {{"path", "/api/upload"}, {"status", 201}, {"body", "any method"}},
  }));
  struct Case {
    const char* method;
    const char* path;
    long status;
  };
  // The prefix case includes "/api/blob/" itself, where nothing follows the prefix. "/api/blobs"
  // differs at the slash and falls through to the 404 for unmatched paths.
  const Case cases[] = {
      {"GET", "/api/blob/abc", 200},
      {"GET", "/api/blob/abc/def?download=1", 200},
      {"GET", "/api/blob/", 200},
      {"GET", "/api/blobs", 404},      // prefix is "/api/blob/"
      {"POST", "/api/blob/abc", 404},  // wrong method
      {"PUT", "/api/session/current", 204},
      {"PUT", "/api/session/current?x=1", 204},  // the query is not part of the match
      {"PUT", "/api/session/current/x", 404},    // exact path
      {"POST", "/api/upload", 201},
      {"PATCH", "/api/upload", 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(send(c.method, c.path).status, c.status);
  }
}

TEST_F(StandInTest, LogShowsEachRequestAsReceived) {
  // The explicit length 8 is needed because the data starts with a NUL byte; without it the string
  // would end there and be empty. The bytes also include CR LF and two dashes, which must pass
  // through the body untouched.
  const std::string binary("\x00\x01\xff\r\n--\x7f", 8);
  const std::string long_text(200, 'q');
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    bool chunked;
  };
  // The rows cover bodies with a known length, chunked bodies and requests without a body. Several
  // of these paths have no rule; they must appear in the log all the same, so the response
  // statuses are not looked at.
  const Case cases[] = {
      {"POST", "/api/jmap?using=mail", R"({"methodCalls":[]})", false},
      {"POST", "/api/upload", long_text, true},
      {"PUT", "/api/blob/b1", binary, false},
      {"PATCH", "/api/session/s1", "{}", true},
      {"DELETE", "/api/session/s1", "", false},
      {"OPTIONS", "/api/jmap", "", false},
      {"GET", "/api/app/bootstrap", "", false},
      {"HEAD", "/", "", false},
  };
  const HeaderList sent = {{"X-Zulu", "z"}, {"X-Alpha", "a"}, {"X-Mike", "m"}};
  // Requests go out one after the other, so the log order is the order of cases and the loop below
  // can pair them by index.
  for (const auto& c : cases) send(c.method, c.path, c.body, sent, c.chunked);

  // The script/reset/log calls themselves are not in the log.
  const json log = server().log();
  // Stops the test when the counts differ, because the loop indexes log by the position in cases.
  ASSERT_EQ(log.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const json& entry = log[i];
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(entry.at("method"), c.method);
    EXPECT_EQ(entry.at("path"), c.path);
    // The log carries bodies as base64 since raw bytes such as 0xff are not valid text in JSON.
    // Decoding gives back the exact bytes, including the leading NUL.
    EXPECT_EQ(test_support::base64_decode(entry.at("body_b64").get<std::string>()), c.body);
    EXPECT_TRUE(entry.at("time").is_number());

    HeaderList own;  // our headers, in the order they arrived
    std::optional<std::string> length;
    std::optional<std::string> encoding;
    for (const auto& pair : entry.at("headers")) {
      const auto name = pair.at(0).get<std::string>();
      const auto value = pair.at(1).get<std::string>();
      // The prefix filter keeps the test's three headers and leaves out those libcurl adds by
      // itself, such as Host and Accept. Collecting them in arrival order lets the comparison with
      // sent check order as well as values.
      if (name.starts_with("X-")) own.emplace_back(name, value);
      if (name == "Content-Length") length = value;
      if (name == "Transfer-Encoding") encoding = value;
    }
    EXPECT_EQ(own, sent);
    // In HTTP/1.1 a chunked body replaces Content-Length, so exactly one of the two is expected
    // when there is a body. For a bodyless, unchunked request nothing is claimed, as clients
    // differ in whether they send a zero length.
    if (c.chunked) {
      EXPECT_EQ(encoding, "chunked");
      EXPECT_FALSE(length.has_value());
    } else if (!c.body.empty()) {
      EXPECT_EQ(length, std::to_string(c.body.size()));
    }
  }
}

TEST_F(StandInTest, ServesBinaryBodiesDelaysAndStreams) {
  // Neither rule gives a status, which then defaults to 200 for the stream checked below. A stream
  // item is either a plain string, sent at once, or an object with its own data and delay. The
  // stream rule also leaves out the content type and gets text/event-stream.
  server().script(json::array({
      {{"path", "/api/blob/raw"},
       {"headers", json::array({json::array({"Content-Type", "application/octet-stream"})})},
       {"body_b64", "AP8BAg0K"},  // 00 ff 01 02 0d 0a
       {"delay_ms", 300}},
      {{"method", "GET"},
       {"path", "/api/push"},
       {"stream",
        json::array({"event: state\ndata: 1\n\n", {{"data", "event: state\ndata: 2\n\n"}, {"delay_ms", 200}}})}},
  }));

  // The steady clock cannot jump when the system time is set. Only a lower bound is checked, so a
  // slow machine cannot make the delay test fail.
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse blob = send("GET", "/api/blob/raw");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(blob.body, std::string("\x00\xff\x01\x02\r\n", 6));
  EXPECT_EQ(blob.header("Content-Length"), "6");

  const HttpResponse push = send("GET", "/api/push");
  EXPECT_EQ(push.status, 200);
  EXPECT_EQ(push.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(push.header("Transfer-Encoding"), "chunked");
  // The client sees the two stream pieces joined, because chunk borders are transfer framing and
  // not part of the body.
  EXPECT_EQ(push.body, "event: state\ndata: 1\n\nevent: state\ndata: 2\n\n");

  // Keep-alive: after both answers, the next request still uses the same connection.
  const HttpResponse again = send("GET", "/api/app/bootstrap");
  EXPECT_EQ(again.status, 200);
  // Zero new connections means the previous answers were framed completely and left the connection
  // usable. A stream ended by closing the socket would show up here as a reconnect.
  EXPECT_EQ(again.new_connections, 0);
}

TEST_F(StandInTest, RejectsMalformedScripts) {
  // One fault per entry, so that each check is exercised by itself. The last entry is a JSON
  // string, which is neither a list of rules nor the single rule object that script() also takes
  // in other tests.
  const json bad_rules[] = {
      json::array({{{"status", 200}}}),                                                    // no path
      json::array({{{"path", "api/x"}}}),                                                  // not absolute
      json::array({{{"path", "/x"}, {"status", 42}}}),                                     // status out of range
      json::array({{{"path", "/x"}, {"headers", json::array({json::array({"name"})})}}}),  // not a pair
      json::array({{{"path", "/x"}, {"body_b64", "@@@"}}}),                                // not base64
      json::array({{{"path", "/x"}, {"times", 0}}}),                                       // times must be >= 1
      json::array({{{"path", "/__stand_in/log"}}}),                                        // control path
      json("not a list"),
  };
  for (const auto& rules : bad_rules) {
    SCOPED_TRACE(rules.dump());
    // The server's refusal has to reach the test as an exception from script(). Without one, a
    // test with a typing mistake in its rule would go on against the built-in answers.
    EXPECT_THROW(server().script(rules), std::runtime_error);
  }
  // A rejected script adds nothing.
  EXPECT_EQ(send("GET", "/x").status, 404);
}

// Uses a server of its own, apart from the shared fixture, and clients of its own, because send()
// would count the expected TLS failure as an error.
TEST(StandInTls, VerifiesOnlyAgainstTheTestCa) {
  StandIn server;
  struct Case {
    const char* name;
    std::string url;
    bool with_ca;
    int curl_code;
  };
  // The certificate must be valid for the IP address and for the name localhost alike. The third
  // row leaves the CA file unset, so verification falls back to the system trust store, which does
  // not know the CA made at start.
  const Case cases[] = {
      {"IP address with the CA", server.url("/api/app/bootstrap"), true, CURLE_OK},
      {"localhost with the CA", "https://localhost:" + std::to_string(server.port()) + "/api/app/bootstrap", true,
       CURLE_OK},
      {"no CA: system trust store", server.url("/api/app/bootstrap"), false, CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reusing one client could reuse an open connection, and then a row would pass without a
    // handshake of its own.
    HttpClient client;  // a fresh connection each time
    HttpRequest request;
    request.url = c.url;
    if (c.with_ca) request.ca_file = server.ca_file();
    const HttpResponse r = client.request(request);
    EXPECT_EQ(r.curl_code, c.curl_code) << r.error;
    // Status 0 means that no HTTP response was received, which is what a handshake broken off by
    // the client leaves.
    EXPECT_EQ(r.status, c.curl_code == CURLE_OK ? 200 : 0);
  }
  // The refused client never got as far as a request.
  EXPECT_EQ(server.log().size(), 2U);
}

TEST(StandInLifetime, DestructorEndsTheProcessAndRemovesItsState) {
  // Declared outside the inner scope so that the process id and the state directory can still be
  // checked after the StandIn is destroyed.
  pid_t pid = 0;
  std::filesystem::path state;
  {
    StandIn server;
    pid = server.pid();
    state = server.state_dir();
    EXPECT_TRUE(std::filesystem::exists(server.ca_file()));
    EXPECT_TRUE(std::filesystem::exists(state / "ready.json"));
    // Signal 0 delivers nothing; kill() merely reports whether the process exists. This shows the
    // id is valid before its absence is tested below.
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  errno = 0;
  // A process that has ended but was not waited for still counts as existing for kill(). ESRCH
  // therefore proves that the destructor also collected its exit status, not just that it stopped
  // the process.
  EXPECT_EQ(::kill(pid, 0), -1);  // ended and reaped
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(std::filesystem::exists(state));
}

}  // namespace

namespace {

// Without a seeded mail store, a JMAP batch gets formally correct but empty results: ids for a
// query, list for a get. The accountId comes from the request and the call ids are kept, so the
// client can match answers to calls. A workspace call is acknowledged with its own op, and a body
// that is not JSON gives 400.
TEST_F(StandInTest, AnswersJmapBatchesAndWorkspaceCallsByDefault) {
  const HttpResponse jmap =
      send("POST", "/api/jmap", R"({"accountId":"u7","calls":[["Email/query",{},"0"],["Email/get",{},"1"]]})");
  EXPECT_EQ(jmap.status, 200);
  EXPECT_EQ(json::parse(jmap.body),
            json::parse(R"({"methodResponses":[["Email/query",{"accountId":"u7","ids":[]},"0"],)"
                        R"(["Email/get",{"accountId":"u7","list":[]},"1"]]})"));
  const HttpResponse workspace = send("POST", "/api/workspace", R"({"op":"prefs.get","data":{}})");
  EXPECT_EQ(workspace.status, 200);
  EXPECT_EQ(json::parse(workspace.body), json::parse(R"({"ok":true,"op":"prefs.get"})"));
  EXPECT_EQ(send("POST", "/api/jmap", "kein json").status, 400);
}

TEST_F(StandInTest, RefusesConnectionsForAWhileOnDemand) {
  // A minute is far longer than the test needs, so the failure below cannot slip past the end of
  // the window. reset() ends the refusal early, which the next request proves.
  server().refuse_for(std::chrono::milliseconds(60000));
  HttpClient fresh;  // a new connection, not the control client's
  HttpRequest request;
  request.url = server().url("/api/app/bootstrap");
  request.ca_file = server().ca_file();
  EXPECT_NE(fresh.request(request).curl_code, 0);
  server().reset();
  EXPECT_EQ(fresh.request(request).status, 200);
  // The log holds just the request made after reset(); the refused attempt does not count.
  EXPECT_EQ(server().log().size(), 1u);
}

// A "hold" rule keeps its answers until released; "held" counts them; the
// connection's port tells connections apart.
TEST_F(StandInTest, HoldsAnswersUntilReleasedAndNamesTheConnection) {
  server().script(json{{"method", "GET"}, {"path", "/api/held"}, {"status", 200}, {"body", "spät"}, {"hold", true}});
  std::vector<std::thread> waiting;
  // The vector has its final size before the threads start. Each thread writes only its own
  // element and nothing reallocates, so the threads need no lock between them.
  std::vector<HttpResponse> answers(2);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value, because the loop variable changes while the thread runs.
    // Each thread has its own HttpClient, as a held answer blocks its client and the shared one is
    // still needed for held() and release().
    waiting.emplace_back([&, i] {
      HttpClient client;
      HttpRequest request;
      request.url = server().url("/api/held");
      request.ca_file = server().ca_file();
      request.timeout = std::chrono::milliseconds(120000);
      answers[i] = client.request(request);
    });
  }
  while (server().held() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // held() has reached 2, so neither request has its answer and neither thread has written its
  // slot. Reading the slots here relies on that hold; status 0 is the value they were created
  // with.
  for (const HttpResponse& answer : answers) EXPECT_EQ(answer.status, 0);
  server().release();
  // Joining comes before the answers are read again, so that the writes made in the threads are
  // finished and visible.
  for (std::thread& t : waiting) t.join();
  for (const HttpResponse& answer : answers) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "spät");
  }
  EXPECT_EQ(server().held(), 0);

  // Returns the client's port as the server sees it. It stays the same while a client keeps its
  // connection open, and two connections open at once have different ports. That is why both
  // clients below live until the end of the test.
  const auto port = [](HttpClient& client) {
    HttpRequest request;
    request.url = server().url("/__stand_in/peer");
    request.ca_file = server().ca_file();
    return json::parse(client.request(request).body).at("port").get<int>();
  };
  HttpClient one;
  HttpClient two;
  const int first = port(one);
  EXPECT_EQ(port(one), first);
  EXPECT_NE(port(two), first);
}

}  // namespace

namespace {

// Collects the Set-Cookie values in the order received. header() yields a single value, which is
// not enough for responses that set several cookies.
std::vector<std::string> set_cookies(const HttpResponse& r) {
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers) {
    if (name == "Set-Cookie") out.push_back(value);
  }
  return out;
}

// Takes the text between the first "=" and the first ";". For "a=1; Secure" eq is 1 and end is 3,
// so one character from index 2 is returned: "1". Without a ";" end is npos, the length becomes
// huge and substr() cuts it at the end of the string.
std::string cookie_value(const std::string& set_cookie) {
  const auto eq = set_cookie.find('=');
  const auto end = set_cookie.find(';');
  return set_cookie.substr(eq + 1, end - eq - 1);
}

TEST_F(StandInTest, SignInPagesAreFormsAndTheHintFillsTheAddress) {
  struct Case {
    const char* path;
    const char* title;
    bool password_field;
  };
  // Covers the paths with a query, with a trailing slash and with a further segment. The page for
  // a forgotten password is the one form without a password field. Merely showing a form must not
  // set cookies.
  for (const Case& c : {Case{"/login?app=1&login_hint=anna%40example.org", "<title>Anmelden</title>", true},
                        Case{"/login/", "<title>Anmelden</title>", true},
                        Case{"/einrichten/schritt", "<title>Konto einrichten</title>", true},
                        Case{"/kennwort-vergessen", "<title>Kennwort vergessen</title>", false}}) {
    SCOPED_TRACE(c.path);
    const HttpResponse r = send("GET", c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find(c.title), std::string::npos);
    EXPECT_NE(r.body.find(R"(id="submit")"), std::string::npos);
    // Compares presence with expectation, so the row fails both when a needed password field is
    // missing and when an unwanted one appears.
    EXPECT_EQ(r.body.find(R"(id="password")") != std::string::npos, c.password_field);
    EXPECT_TRUE(set_cookies(r).empty());
  }
  EXPECT_NE(send("GET", "/login?login_hint=anna%40example.org").body.find(R"(value="anna@example.org")"),
            std::string::npos);
  // The hint decodes to a quote, ">" and "<b". Written unescaped, the quote would close the value
  // attribute and the rest would become markup, so the page has to show the entities. The path
  // "/loginx" below checks that the page match ends at a segment border.
  EXPECT_NE(send("GET", "/login?login_hint=%22%3E%3Cb").body.find(R"(value="&quot;&gt;&lt;b")"), std::string::npos);
  EXPECT_EQ(send("GET", "/loginx").status, 404);
}

TEST_F(StandInTest, SigningInSetsTheSessionCookiesAndEndsOnTheSignedInAddress) {
  const HeaderList form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const HttpResponse login = send("POST", "/login", "user=anna%40example.org&password=geheim", form);
  EXPECT_EQ(login.status, 303);
  EXPECT_EQ(login.header("Location"), "/mail");
  const auto cookies = set_cookies(login);
  ASSERT_EQ(cookies.size(), 2u);
  // rfind with position 0 can match at the start only, so a result of 0 means "starts with". The
  // same idiom is used in the tests further down.
  EXPECT_EQ(cookies[0].rfind("vek_session=sitzung-", 0), 0u);
  EXPECT_NE(cookies[0].find("; Secure; HttpOnly"), std::string::npos);
  EXPECT_EQ(cookies[1].rfind("sprache=de;", 0), 0u);
  const std::string first = cookie_value(cookies[0]);

  // A session already held by the browser stays as the first free spare name.
  HeaderList with_session = form;
  // Slot 0 of the spare names is already taken by "alt", so the earlier session has to move to
  // vek_more_1 while vek_session gets the new one. That is why three cookies are expected here and
  // two at the first sign-in.
  with_session.emplace_back("Cookie", "vek_session=" + first + "; vek_more_0=alt");
  const HttpResponse setup = send("POST", "/einrichten", "user=ben%40example.org&password=x", with_session);
  EXPECT_EQ(setup.status, 303);
  EXPECT_EQ(setup.header("Location"), "/");
  const auto more = set_cookies(setup);
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[2].rfind("vek_more_1=" + first + ";", 0), 0u);
  EXPECT_NE(cookie_value(more[0]), first);

  const json sessions = json::parse(send("GET", "/__stand_in/sessions").body);
  // Signing in a second time does not end the first session; both ids stay mapped to their users.
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro arguments at the comma.
  EXPECT_EQ(sessions, (json{{first, "anna@example.org"}, {cookie_value(more[0]), "ben@example.org"}}));

  // Missing fields give the form again and no session.
  const HttpResponse refused = send("POST", "/login", "user=anna%40example.org", form);
  EXPECT_EQ(refused.status, 200);
  EXPECT_TRUE(set_cookies(refused).empty());
  EXPECT_NE(refused.body.find("Bitte E-Mail-Adresse und Kennwort eingeben."), std::string::npos);
  const HttpResponse forgotten = send("POST", "/kennwort-vergessen", "user=anna%40example.org", form);
  EXPECT_EQ(forgotten.status, 200);
  EXPECT_TRUE(set_cookies(forgotten).empty());
}

TEST_F(StandInTest, AcceptsAndLogsTheDeviceRegistration) {
  const HttpResponse r = send("POST", "/api/app/session", R"({"name":"pc","platform":"linux"})",
                              {{"Content-Type", "application/json"}, {"DPoP", "x.y.z"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), json({{"ok", true}}));
  const json log = server().log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/app/session");
  EXPECT_EQ(test_support::base64_decode(log[0]["body_b64"].get<std::string>()), R"({"name":"pc","platform":"linux"})");
  // A scripted rule still wins over the built-in answers.
  server().script(json{{"method", "POST"}, {"path", "/api/app/session"}, {"status", 403}});
  EXPECT_EQ(send("POST", "/api/app/session", "{}").status, 403);
  server().script(json{{"method", "GET"}, {"path", "/login"}, {"status", 500}});
  EXPECT_EQ(send("GET", "/login").status, 500);
}

}  // namespace

namespace {

// One batch against the mail store: the responses by call id.
std::map<std::string, json> responses_of(const HttpResponse& r) {
  std::map<std::string, json> by_id;
  EXPECT_EQ(r.status, 200) << r.body;
  const json answer = json::parse(r.body);
  for (const json& entry : answer["methodResponses"]) by_id[entry[2].get<std::string>()] = entry;
  return by_id;
}

TEST_F(StandInTest, MailStoreAnswersFromSeededFixturesAndKeepsChanges) {
  // Later checks depend on this seed: the 120 generated mails make the page totals, and the named
  // fixtures supply threads, headers and attachments. ASSERT stops the test if the store was not
  // set up.
  ASSERT_EQ(send("POST", "/__stand_in/mail", R"({"fixtures":true,"generate":120,"pinned":[70]})").status, 200);
  const auto batch = [](const json& calls) {
    return responses_of(send("POST", "/api/jmap", json{{"calls", calls}}.dump()));
  };
  const json newest = json::array({{{"property", "receivedAt"}, {"isAscending", false}}});
  // A back reference: the server replaces "#ids" with the value found at "/ids" in the result of
  // call "q". It lets one batch query and fetch without a round trip for the ids.
  const json get_ids = {{"resultOf", "q"}, {"name", "Email/query"}, {"path", "/ids"}};

  // Pages by position, the ids back-referenced, the threads of the page by a path with "*".
  struct Page {
    int position;
    std::size_t length;
  };
  // With 125 mails in the inbox and a limit of 50, the pages hold positions 0 to 49, 50 to 99 and
  // 100 to 124. The last one is short with 25, which checks that the end is cut off rather than
  // filled up or refused.
  for (const Page page : {Page{0, 50}, Page{50, 50}, Page{100, 25}}) {
    SCOPED_TRACE(page.position);
    const auto got = batch(json::array(
        {{"Email/query",
          {{"filter", {{"inMailbox", "inbox"}}},
           {"sort", newest},
           {"position", page.position},
           {"limit", 50},
           {"calculateTotal", true}},
          "q"},
         {"Email/get", {{"#ids", get_ids}, {"properties", {"id", "threadId", "subject"}}}, "g"},
         {"Thread/get", {{"#ids", {{"resultOf", "g"}, {"name", "Email/get"}, {"path", "/list/*/threadId"}}}}, "t"}}));
    EXPECT_EQ(got.at("q")[1]["total"], 125);  // 120 made and the 5 fixtures of the inbox
    EXPECT_EQ(got.at("q")[1]["ids"].size(), page.length);
    EXPECT_EQ(got.at("g")[1]["list"].size(), page.length);
    // The number of threads is not checked, because mails on one page may share a thread.
    EXPECT_EQ(got.at("t")[0], "Thread/get");
  }
  // A reply shares the thread of the mail it answers; the header forms come from the raw text.
  const auto opened = batch(json::array({{"Email/get",
                                          {{"ids", {"antwort", "vertrag", "bericht"}},
                                           {"properties",
                                            {"threadId", "header:X-Quelmar-Secure-Result:asText",
                                             "header:List-Unsubscribe:asURLs", "cc", "hasAttachment"}}},
                                          "g"}}));
  // The results follow the order of the requested ids: 0 is "antwort", 1 is "vertrag", 2 is
  // "bericht". The indexes below depend on it.
  const json list = opened.at("g")[1]["list"];
  EXPECT_EQ(list[0]["threadId"], list[2]["threadId"]);
  EXPECT_EQ(list[1]["header:X-Quelmar-Secure-Result:asText"], "decrypted=1; verified=1");
  EXPECT_EQ(list[1]["hasAttachment"], true);
  EXPECT_EQ(list[2]["header:List-Unsubscribe:asURLs"], json::array({"https://example.org/abmelden"}));
  EXPECT_EQ(list[2]["cc"], json::parse(R"([{"name":"Dora Eck","email":"dora@example.org"}])"));

  // The raw mail and a part as blobs; the image path answers a picture.
  EXPECT_EQ(send("GET", "/api/blob/blob-vertrag?name=x.eml").body.rfind("From: Ida Lenz", 0), 0u);
  EXPECT_EQ(send("GET", "/api/blob/blob-vertrag-2").body, "%PDF-1.4\n% leer\n");
  EXPECT_EQ(send("GET", "/bild/fern.png").header("Content-Type"), "image/png");

  // Changes stay: a seen mark, then the counts.
  batch(json::array({{"Email/set", {{"update", {{"g1", {{"keywords/$seen", true}}}}}}, "s"}}));
  EXPECT_EQ(json::parse(send("GET", "/__stand_in/mail/state").body)["mails"]["g1"]["keywords"],
            json({{"$seen", true}}));

  // Switches: an unsupported sort, then one failing batch that holds a text.
  send("POST", "/__stand_in/mail/switch", R"({"unsupportedSort":true,"failNext":1,"failMatch":"\"position\":50"})");
  const json by_size = json::array({{{"property", "size"}, {"isAscending", false}}});
  // An unsupported sort is an error inside the batch: the HTTP status stays 200, which
  // responses_of() checks, and the type is in the arguments of that one response.
  EXPECT_EQ(batch(json::array({{"Email/query", {{"sort", by_size}}, "q"}})).at("q")[1]["type"], "unsupportedSort");
  EXPECT_EQ(batch(json::array({{"Email/query", {{"sort", newest}}, "q"}})).at("q")[0], "Email/query");
  const std::string paging = json{{"calls", json::array({{"Email/query", {{"position", 50}}, "q"}})}}.dump();
  EXPECT_EQ(send("POST", "/api/jmap", paging).status, 500);
  EXPECT_EQ(send("POST", "/api/jmap", paging).status, 200);

  // The mail settings merge top-level members; the account list is there.
  EXPECT_EQ(send("PUT", "/api/mail-settings", R"({"vacation":{"enabled":true}})").status, 200);
  const json settings = json::parse(send("GET", "/api/mail-settings").body);
  EXPECT_EQ(settings["vacation"], json({{"enabled", true}}));
  // The PUT named only "vacation", so "rules" must still be there with its initial empty list.
  EXPECT_EQ(settings["rules"], json::array());
  EXPECT_EQ(json::parse(send("GET", "/api/accounts").body)["accounts"], json::array());

  // A reset turns the store off again: the empty default answers come back.
  server().reset();
  EXPECT_EQ(batch(json::array({{"Email/query", {}, "q"}})).at("q")[1]["ids"], json::array());
}

// The server's own header fields survive only on mail of the own domain; a
// sender elsewhere cannot bring marks of its own.
TEST_F(StandInTest, MailStoreDropsTheServersHeaderFieldsOfMailFromOutside) {
  // Builds a mail whose result header is folded over two lines and whose body repeats the same
  // field name. Dropping the field must take the continuation line with it, and must stop at the
  // blank line that ends the headers.
  const auto raw = [](const std::string& from) {
    const std::string text = "From: " + from +
                             "\r\nX-Quelmar-Secure-Result: decrypted=1;\r\n verified=1\r\nSubject: Hallo\r\n"
                             "X-Quelmar-Device-Scan: none\r\n\r\nX-Quelmar-Secure-Result: im Text\r\n";
    return util::encode_base64(std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  // The two senders differ in domain, and the second writes it in capitals. Domains compare
  // without regard to case, so "EXAMPLE.org" still counts as the own domain.
  const json seed = {{"messages",
                      {{{"id", "fremd"}, {"raw_b64", raw("Eve <eve@example.net>")}},
                       {{"id", "eigen"}, {"raw_b64", raw("Ida <ida@EXAMPLE.org>")}}}}};
  ASSERT_EQ(send("POST", "/__stand_in/mail", seed.dump()).status, 200);
  const json got =
      responses_of(
          send("POST", "/api/jmap",
               json{{"calls",
                     {{"Email/get",
                       {{"ids", {"fremd", "eigen"}},
                        {"properties",
                         {"subject", "header:X-Quelmar-Secure-Result:asText", "header:X-Quelmar-Device-Scan:asText"}}},
                       "g"}}}}
                   .dump()))
          .at("g")[1]["list"];
  EXPECT_EQ(got[0]["subject"], "Hallo");
  // A header that is absent is answered with null. For the mail of the own domain the folded field
  // comes back as one line, the line break removed and the space kept.
  EXPECT_EQ(got[0]["header:X-Quelmar-Secure-Result:asText"], nullptr);
  EXPECT_EQ(got[0]["header:X-Quelmar-Device-Scan:asText"], nullptr);
  EXPECT_EQ(got[1]["header:X-Quelmar-Secure-Result:asText"], "decrypted=1; verified=1");
  EXPECT_EQ(got[1]["header:X-Quelmar-Device-Scan:asText"], "none");
  // The body is the sender's own and stays as it came.
  EXPECT_EQ(send("GET", "/api/blob/blob-fremd").body,
            "From: Eve <eve@example.net>\r\nSubject: Hallo\r\n\r\nX-Quelmar-Secure-Result: im Text\r\n");
}

TEST_F(StandInTest, MailStoreCreatesAndRenamesFoldersAndRefusesClashingNames) {
  ASSERT_EQ(send("POST", "/__stand_in/mail", R"({"fixtures":true})").status, 200);
  // Returns the arguments of the Mailbox/set response. The return type is plain auto, so the JSON
  // is copied out of the temporary map before that map is destroyed.
  const auto set = [](const json& args) {
    return responses_of(send("POST", "/api/jmap", json{{"calls", json::array({{"Mailbox/set", args, "s"}})}}.dump()))
        .at("s")[1];
  };
  const auto names = [] {
    std::map<std::string, std::pair<std::string, json>> out;
    // The map needs a name here. Iterating straight over an element of the returned temporary
    // would leave the loop with a reference into a destroyed object.
    const auto got = responses_of(send("POST", "/api/jmap", R"({"calls":[["Mailbox/get",{},"m"]]})"));
    for (const json& box : got.at("m")[1]["list"]) out[box["id"]] = {box["name"], box["parentId"]};
    return out;
  };

  // A folder, a subfolder under it, a rename; each kept.
  const json top = set({{"create", {{"f", {{"name", "Reisen"}, {"parentId", nullptr}}}}}});
  const std::string top_id = top["created"]["f"]["id"];
  const json sub = set({{"create", {{"f", {{"name", "2026"}, {"parentId", top_id}}}}}});
  const std::string sub_id = sub["created"]["f"]["id"];
  // A successful update maps the folder id to null, meaning that the server has no further changes
  // to report. Absence from "updated" is what would signal failure.
  EXPECT_EQ(set({{"update", {{top_id, {{"name", "Urlaub"}}}}}})["updated"], json({{top_id, nullptr}}));
  EXPECT_EQ(names()[top_id], std::make_pair(std::string("Urlaub"), json(nullptr)));
  EXPECT_EQ(names()[sub_id], std::make_pair(std::string("2026"), json(top_id)));

  // Refused: no name, a sibling's name, an unknown parent, an unknown folder.
  struct Refusal {
    const char* what;
    json args;
    const char* list;
    std::string key;
    const char* type;
  };
  // The first name is a single space, which has to count as no name. "Projekte" already exists at
  // the top level, so it clashes both for a new folder and for a rename. An unknown parent is a
  // bad property, whereas an unknown folder is notFound.
  for (const Refusal& r : {
           Refusal{"empty",
                   {{"create", {{"f", {{"name", " "}, {"parentId", nullptr}}}}}},
                   "notCreated",
                   "f",
                   "invalidProperties"},
           Refusal{"sibling",
                   {{"create", {{"f", {{"name", "Projekte"}, {"parentId", nullptr}}}}}},
                   "notCreated",
                   "f",
                   "invalidProperties"},
           Refusal{"parent",
                   {{"create", {{"f", {{"name", "x"}, {"parentId", "fehlt"}}}}}},
                   "notCreated",
                   "f",
                   "invalidProperties"},
           Refusal{
               "rename", {{"update", {{top_id, {{"name", "Projekte"}}}}}}, "notUpdated", top_id, "invalidProperties"},
           Refusal{"unknown", {{"update", {{"fehlt", {{"name", "x"}}}}}}, "notUpdated", "fehlt", "notFound"},
       }) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(set(r.args)[r.list][r.key]["type"], r.type);
  }
  // The same name under another parent is fine.
  EXPECT_TRUE(set({{"create", {{"f", {{"name", "Projekte"}, {"parentId", top_id}}}}}})["created"].contains("f"));

  // After a delete a new folder gets an id of its own.
  set({{"destroy", {sub_id}}});
  const json again = set({{"create", {{"f", {{"name", "Neu"}, {"parentId", nullptr}}}}}});
  const std::string again_id = again["created"]["f"]["id"];
  const auto all = names();
  EXPECT_EQ(all.count(again_id), 1u);
  EXPECT_EQ(all.at(again_id).first, "Neu");
  EXPECT_EQ(all.at(top_id).first, "Urlaub");
  EXPECT_EQ(all.size(), 11u);  // 8 seeded, Urlaub, Projekte under it, Neu
}

}  // namespace

namespace {

TEST_F(StandInTest, MailStoreSavesDraftsAndHoldsSubmissionsUntilReleasedOrCancelled) {
  ASSERT_EQ(send("POST", "/__stand_in/mail", R"({"generate":2})").status, 200);
  const auto batch = [](const json& calls) {
    return responses_of(send("POST", "/api/jmap", json{{"calls", calls}}.dump()));
  };
  const json upload = json::parse(send("POST", "/api/upload", "Inhalt", {{"Content-Type", "text/plain"}}).body);
  const std::string blob = upload["blobId"];
  // The body text is tied to its part through the id "t" in bodyValues, and the attachment refers
  // to the uploaded blob. The second recipient is in the domain whose delivery the server rejects
  // further down.
  const json draft = {{"mailboxIds", {{"drafts", true}}},
                      {"keywords", {{"$draft", true}}},
                      {"from", {{{"email", "anna@example.org"}}}},
                      {"to", {{{"email", "ben@example.org"}}, {{"email", "chef@abgewiesen.example.org"}}}},
                      {"subject", "Bericht"},
                      {"textBody", {{{"partId", "t"}, {"type", "text/plain"}}}},
                      {"bodyValues", {{"t", {{"value", "anbei"}}}}},
                      {"attachments", {{{"blobId", blob}, {"name", "a.txt"}, {"type", "text/plain"}}}}};

  // A draft gets parts of its own; an unknown blob refuses the mail.
  const auto saved = batch(json::array({{"Email/set", {{"create", {{"d", draft}}}}, "c"}}));
  const std::string draft_id = saved.at("c")[1]["created"]["d"]["id"];
  const auto parts = batch(json::array({{"Email/get", {{"ids", {draft_id}}, {"properties", {"attachments"}}}, "g"}}));
  const json attachment = parts.at("g")[1]["list"][0]["attachments"][0];
  EXPECT_EQ(attachment["name"], "a.txt");
  // The saved draft has its own blob id for the attachment while the content is the same. Code
  // that keeps the upload's id after saving would not be looking at the mail's part.
  EXPECT_NE(attachment["blobId"], blob);
  EXPECT_EQ(send("GET", "/api/blob/" + attachment["blobId"].get<std::string>()).body, "Inhalt");
  json broken = draft;
  broken["attachments"][0]["blobId"] = "weg";
  EXPECT_EQ(
      batch(json::array({{"Email/set", {{"create", {{"d", broken}}}}, "c"}})).at("c")[1]["notCreated"]["d"]["type"],
      "blobNotFound");

  // Held for 1 s: in sent at once, cancelled while pending; a second send goes out after its hold.
  const auto submit = [&](const char* hold) {
    const json envelope = {{"mailFrom", {{"email", "anna@example.org"}, {"parameters", {{"HOLDFOR", hold}}}}},
                           {"rcptTo", {{{"email", "ben@example.org"}}, {{"email", "chef@abgewiesen.example.org"}}}}};
    return batch(json::array(
        {{"Email/set", {{"create", {{"draft", draft}}}}, "c"},
         {"EmailSubmission/set",
          {{"create", {{"sub", {{"identityId", "id1"}, {"emailId", "#draft"}, {"envelope", envelope}}}}},
           {"onSuccessUpdateEmail",
            {{"#sub", {{"mailboxIds/drafts", nullptr}, {"mailboxIds/sent", true}, {"keywords/$draft", nullptr}}}}}},
          "s"}}));
  };
  const auto first = submit("1");
  const std::string sub = first.at("s")[1]["created"]["sub"]["id"];
  const std::string mail = first.at("c")[1]["created"]["draft"]["id"];
  EXPECT_EQ(json::parse(send("GET", "/__stand_in/mail/state").body)["mails"][mail]["mailboxIds"],
            json({{"sent", true}}));
  const json cancel = json::array({{"EmailSubmission/set", {{"update", {{sub, {{"undoStatus", "canceled"}}}}}}, "u"}});
  // The first cancel has to arrive within the one second hold. The second finds the submission no
  // longer pending and must not report it as updated, so a client cannot take a repeated cancel
  // for a new success.
  EXPECT_TRUE(batch(cancel).at("u")[1]["updated"].contains(sub));
  EXPECT_FALSE(batch(cancel).at("u")[1]["updated"].contains(sub));

  const std::string later = submit("1").at("s")[1]["created"]["sub"]["id"];
  const json status =
      json::array({{"EmailSubmission/get", {{"ids", {later}}, {"properties", {"deliveryStatus"}}}, "g"}});
  // This status must be read before the hold of one second is over. The sleep that follows lasts
  // 1100 ms, which leaves 100 ms beyond the hold before delivery is expected.
  EXPECT_EQ(batch(status).at("g")[1]["list"][0]["deliveryStatus"]["ben@example.org"]["delivered"], "queued");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const json delivered = batch(status).at("g")[1]["list"][0]["deliveryStatus"];
  // Delivery is reported per recipient: one submission can succeed for one address and fail with
  // an SMTP reply for another.
  EXPECT_EQ(delivered["ben@example.org"]["delivered"], "yes");
  EXPECT_EQ(delivered["chef@abgewiesen.example.org"]["delivered"], "no");
  EXPECT_EQ(delivered["chef@abgewiesen.example.org"]["smtpReply"].get<std::string>().rfind("550 5.7.133 ", 0), 0u);
  EXPECT_EQ(batch(cancel).at("u")[1]["notUpdated"].size(), 1u);  // the first stays cancelled
  // A hold over the server's limit is refused.
  EXPECT_EQ(submit("301").at("s")[1]["notCreated"]["sub"]["type"], "invalidProperties");
}

TEST_F(StandInTest, MailStoreServesTheComposerSideAndItsSwitches) {
  ASSERT_EQ(send("POST", "/__stand_in/mail", R"({"generate":1})").status, 200);
  EXPECT_EQ(json::parse(send("GET", "/api/session/delayed-send").body)["maxDelayedSend"], 300);
  EXPECT_EQ(json::parse(send("GET", "/api/directory").body)["people"].size(), 2u);
  // The line break inside the raw string becomes part of the request; it falls between two array
  // elements, where JSON allows white space.
  const auto cards = responses_of(send("POST", "/api/jmap", R"({"calls":[["ContactCard/query",{"limit":500},"q"],
      ["ContactCard/get",{"#ids":{"resultOf":"q","name":"ContactCard/query","path":"/ids"},"properties":["name","emails"]},"g"]]})"));
  EXPECT_EQ(cards.at("g")[1]["list"][0]["name"]["full"], "Clara Vogt");

  const auto op = [&](const json& request) { return send("POST", "/api/workspace", request.dump()); };
  // Null means that no signatures were stored yet, which differs from a stored set with an empty
  // items list such as the one written next.
  EXPECT_EQ(json::parse(op({{"op", "signatures.get"}}).body)["signatures"], nullptr);
  const json set = {{"v", 1}, {"items", json::array()}, {"defaultNew", nullptr}, {"defaultReply", nullptr}};
  EXPECT_EQ(op({{"op", "signatures.set"}, {"data", {{"signatures", set}}}}).status, 200);
  EXPECT_EQ(json::parse(op({{"op", "signatures.get"}}).body)["signatures"], set);
  EXPECT_EQ(json::parse(op({{"op", "recall"}, {"data", {{"emailId", "g1"}}}}).body),
            json({{"removed", 2}, {"read", 1}, {"outside", 1}}));
  const json company = json::parse(op({{"op", "disclaimer.templates"}, {"data", {{"resolve", "default"}}}}).body);
  EXPECT_EQ(company["template"]["inlineImages"][0]["src"], "logo.png");

  // The switches differ in how long they last: failUploads is a count, so the first upload below
  // gets 413 and the second succeeds, while the other two describe a state of the server.
  send("POST", "/__stand_in/mail/switch",
       R"({"maxDelayedSend":0,"signatures404":true,"failUploads":1,"uploadStatus":413})");
  EXPECT_EQ(json::parse(send("GET", "/api/session/delayed-send").body)["maxDelayedSend"], 0);
  EXPECT_EQ(op({{"op", "signatures.get"}}).status, 404);
  EXPECT_EQ(send("POST", "/api/upload", "x").status, 413);
  EXPECT_EQ(send("POST", "/api/upload", "x").status, 200);
  // The recall made earlier is recorded with its mail id, so a test can check that a client really
  // asked for it.
  EXPECT_EQ(json::parse(send("GET", "/__stand_in/mail/state").body)["recalls"], json::array({"g1"}));
}

}  // namespace

// The calendar: a weekly series across the spring clock change unrolled into
// occurrences with their instants, one moved and one excluded by overrides
// written as patch paths; rooms in the directory and busy times on request.
TEST_F(StandInTest, CalendarUnrollsSeriesWithOverridesAndAnswersAvailability) {
  // Four weekly dates from 17 March: 17, 24 and 31 March and 7 April. The clocks in Berlin go
  // forward on 30 March, between the second and the third. The two busy entries lie on different
  // days so that the range filter has something to leave out.
  const json seed = json::parse(R"({"calendar":{
    "events":[{"id":"serie","@type":"Event","uid":"u1","title":"Jour fixe","start":"2025-03-17T09:00:00",
               "timeZone":"Europe/Berlin","duration":"PT1H","calendarIds":{"cal1":true},
               "recurrenceRule":{"@type":"RecurrenceRule","frequency":"weekly","count":4},
               "recurrenceOverrides":{"2025-03-24T09:00:00":{"start":"2025-03-24T11:00:00","title":"Verschoben"}}}],
    "rooms":[{"name":"Raum Elbe","email":"elbe@example.org"}],
    "busy":{"clara@example.org":[{"start":"2025-03-20T08:00:00Z","end":"2025-03-20T09:00:00Z","status":"busy"},
                                 {"start":"2025-03-22T08:00:00Z","end":"2025-03-22T09:00:00Z","status":"busy"}]}}})");
  ASSERT_EQ(send("POST", "/__stand_in/mail", seed.dump()).status, 200);
  const auto batch = [](const json& calls) {
    return responses_of(send("POST", "/api/jmap", json{{"calls", calls}}.dump()));
  };
  const json props = {"id", "baseEventId", "recurrenceId", "start", "title", "utcStart", "utcEnd", "recurrenceRule"};
  // Expands the series in a window that covers all four dates, then fetches the occurrences by
  // back reference. It is a lambda because the same question is asked again after the overrides
  // have changed.
  const auto occurrences = [&] {
    return batch(json::array({{"CalendarEvent/query",
                               {{"filter", {{"after", "2025-03-16T00:00:00"}, {"before", "2025-04-10T00:00:00"}}},
                                {"expandRecurrences", true}},
                               "q"},
                              {"CalendarEvent/get",
                               {{"#ids", {{"resultOf", "q"}, {"name", "CalendarEvent/query"}, {"path", "/ids"}}},
                                {"properties", props}},
                               "g"}}))
        .at("g")[1]["list"];
  };
  json list = occurrences();
  ASSERT_EQ(list.size(), 4u) << list.dump();
  EXPECT_EQ(list[0]["baseEventId"], "serie");
  // recurrenceId is the original local start and stays fixed when an occurrence is moved, so it
  // identifies the occurrence. In winter time 09:00 in Berlin is 08:00 UTC, as the next line
  // expects.
  EXPECT_EQ(list[0]["recurrenceId"], "2025-03-17T09:00:00");
  EXPECT_EQ(list[0]["utcStart"], "2025-03-17T08:00:00Z");
  EXPECT_FALSE(list[0].contains("recurrenceRule"));
  EXPECT_EQ(list[1]["start"], "2025-03-24T11:00:00");  // moved by its override
  EXPECT_EQ(list[1]["title"], "Verschoben");
  // Moved to 11:00 local time and one hour long, the event ends at 12:00, which is 11:00 UTC. The
  // duration comes from the series, as the override does not give one.
  EXPECT_EQ(list[1]["utcEnd"], "2025-03-24T11:00:00Z");
  // The series keeps its local time of 09:00 across the clock change, so the instant shifts from
  // 08:00 to 07:00 UTC. Adding whole weeks to the first instant would be an hour off here.
  EXPECT_EQ(list[3]["utcStart"], "2025-04-07T07:00:00Z");  // summer time
  // Without expansion the series is one entry.
  EXPECT_EQ(batch(json::array({{"CalendarEvent/query", {{"filter", {{"after", "2025-03-16T00:00:00"}}}}, "q"}}))
                .at("q")[1]["ids"],
            json::array({"serie"}));

  // Overrides by patch path: an occurrence excluded, a member whose name holds "/" and "~", one deleted.
  batch(json::array({{"CalendarEvent/set",
                      {{"sendSchedulingMessages", true},
                       {"update",
                        {{"serie",
                          {{"recurrenceOverrides/2025-03-31T09:00:00", {{"excluded", true}}},
                           {"locations/a~1b~0c/name", "Raum"},
                           {"recurrenceOverrides/2025-03-24T09:00:00/title", nullptr}}}}}},
                      "u"}}));
  list = occurrences();
  ASSERT_EQ(list.size(), 3u) << list.dump();
  // Deleting the override's title brings back the title of the series, while its moved start on
  // the next line remains. The excluded 31 March is gone, so index 2 is now 7 April.
  EXPECT_EQ(list[1]["title"], "Jour fixe");
  EXPECT_EQ(list[1]["start"], "2025-03-24T11:00:00");
  EXPECT_EQ(list[2]["recurrenceId"], "2025-04-07T09:00:00");
  const json state = json::parse(send("GET", "/__stand_in/mail/state").body)["calendar"];
  EXPECT_EQ(state["events"]["serie"]["locations"], json::parse(R"({"a/b~c":{"name":"Raum"}})"));
  EXPECT_EQ(state["changes"].back()["sendSchedulingMessages"], true);

  // Rooms join the directory; busy times come for the asked day only.
  const json people = json::parse(send("GET", "/api/directory").body)["people"];
  EXPECT_EQ(people.back(), json::parse(R"({"kind":"room","name":"Raum Elbe","email":"elbe@example.org"})"));
  const json busy = json::parse(
      send(
          "POST", "/api/availability",
          R"({"emails":["clara@example.org","elbe@example.org"],"from":"2025-03-20T00:00:00Z","to":"2025-03-21T00:00:00Z"})")
          .body)["results"];
  // The range ends at midnight after 20 March, so the entry on 22 March is left out. The room has
  // no seeded busy times and gets an empty object, without a "busy" list; a reader must allow for
  // the missing member.
  EXPECT_EQ(busy["clara@example.org"]["busy"].size(), 1u);
  EXPECT_EQ(busy["elbe@example.org"], json::object());
}

// The account's own settings: refused rule lists change nothing, the sign-in
// security follows its codes, the free/busy link and the devices keep state.
TEST_F(StandInTest, AccountSettingsRefuseBadRulesAndKeepSecurityDevicesAndLink) {
  const json seed = {
      {"generate", 1},
      {"accountSettings",
       {{"mfaEnabled", true}, {"devices", json::array({{{"id", "d1"}, {"name", "Laptop"}, {"platform", "linux"}}})}}}};
  ASSERT_EQ(send("POST", "/__stand_in/mail", seed.dump()).status, 200);
  const auto put_rules = [](const json& rules) {
    return send("PUT", "/api/mail-settings", json{{"rules", rules}}.dump());
  };
  // A rule without its actions; the cases below add them one by one. The name matters because the
  // error reply names the rule by it.
  const json forward = {
      {"id", "a"}, {"name", "Weiter"}, {"conditions", json::array({{{"field", "from"}, {"value", "x"}}})}};
  struct Refusal {
    json actions;
    json reply;
  };
  // A blocked domain, a malformed address and an empty list of actions. Replies are compared as a
  // whole, so "to" must be present even in the last case, where it is an empty string.
  for (const Refusal& r :
       std::vector<Refusal>{{json::array({{{"type", "forward"}, {"to", "a@gesperrt.example.org"}}}),
                             {{"error", "forwarding_blocked"}, {"rule", "Weiter"}, {"to", "a@gesperrt.example.org"}}},
                            {json::array({{{"type", "forward"}, {"to", "kaputt"}}}),
                             {{"error", "invalid_forward"}, {"rule", "Weiter"}, {"to", "kaputt"}}},
                            {json::array(), {{"error", "invalid_rule"}, {"rule", "Weiter"}, {"to", ""}}}}) {
    json rule = forward;
    rule["actions"] = r.actions;
    const HttpResponse refused = put_rules(json::array({rule}));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body), r.reply);
  }
  EXPECT_EQ(json::parse(put_rules(json::array({json::object()})).body)["error"], "invalid_rule");
  json many = json::array();
  // 51 rules exceed the limit. The reply names the number of rules as the problem.
  for (int i = 0; i < 51; ++i) many.push_back({{"name", "r"}, {"conditions", {1}}, {"actions", {1}}});
  EXPECT_EQ(json::parse(put_rules(many).body)["error"], "too_many_rules");
  json allowed = forward;
  allowed["actions"] = json::array({{{"type", "forward"}, {"to", "a@partner.example.org"}}});
  EXPECT_EQ(put_rules(json::array({allowed})).status, 200);
  // The stored list equals the one accepted rule, which shows that the PUT replaces the list and
  // that nothing from the refused ones remained.
  EXPECT_EQ(json::parse(send("GET", "/api/mail-settings").body)["rules"], json::array({allowed}));

  // Password and two-factor sign-in: the code "123456", refusals by code.
  EXPECT_EQ(json::parse(send("GET", "/api/security").body)["mfaEnabled"], true);
  const auto post = [](const std::string& path, const json& body) { return send("POST", path, body.dump()); };
  // The current password is checked before the one-time code: no code is sent here, yet the error
  // is about the password. With the right password the missing code is reported next, because the
  // seed turned two-factor sign-in on.
  EXPECT_EQ(json::parse(post("/api/security/password", {{"current", "falsch"}, {"next", "x"}}).body)["error"],
            "current_wrong");
  EXPECT_EQ(
      json::parse(
          post("/api/security/password", {{"current", "kennwort-alt"}, {"next", "neues-kennwort-1"}}).body)["error"],
      "otp_required");
  EXPECT_EQ(
      json::parse(
          post("/api/security/password", {{"current", "kennwort-alt"}, {"next", "kurz"}, {"otp", "123456"}}).body),
      json({{"error", "weak_password"}, {"problem", "too_short"}}));
  // From here on the password is "neues-kennwort-1", and the two-factor calls below have to give
  // that one as current. The refused attempts above must therefore have left the old password in
  // place.
  EXPECT_EQ(json::parse(post("/api/security/password",
                             {{"current", "kennwort-alt"}, {"next", "neues-kennwort-1"}, {"otp", "123456"}})
                            .body),
            json({{"signInAgain", false}}));
  EXPECT_EQ(
      json::parse(post("/api/security/mfa", {{"action", "disable"}, {"current", "neues-kennwort-1"}, {"otp", "000000"}})
                      .body)["error"],
      "code_invalid");
  EXPECT_EQ(
      post("/api/security/mfa", {{"action", "disable"}, {"current", "neues-kennwort-1"}, {"otp", "123456"}}).status,
      200);
  // Confirming needs a set-up started beforehand. After disabling there is none, so even the right
  // code gives "expired"; the same request succeeds once "start" has been called.
  EXPECT_EQ(json::parse(
                post("/api/security/mfa", {{"action", "confirm"}, {"code", "123456"}, {"current", "neues-kennwort-1"}})
                    .body)["error"],
            "expired");
  EXPECT_EQ(json::parse(post("/api/security/mfa", {{"action", "start"}}).body)["secret"], "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(
      post("/api/security/mfa", {{"action", "confirm"}, {"code", "123456"}, {"current", "neues-kennwort-1"}}).status,
      200);
  EXPECT_EQ(json::parse(send("GET", "/api/security").body)["mfaEnabled"], true);

  // App passwords: created with a secret, deleted by a DELETE with a body.
  EXPECT_TRUE(
      json::parse(post("/api/security/app-passwords", {{"description", "Thunderbird"}}).body).contains("secret"));
  const json listed = json::parse(send("GET", "/api/security/app-passwords").body)["appPasswords"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["description"], "Thunderbird");
  EXPECT_EQ(send("DELETE", "/api/security/app-passwords", json{{"id", listed[0]["id"]}}.dump()).status, 200);
  // Deleting the same id again gives 404, which shows that the first call removed the entry and
  // did not just acknowledge the request.
  EXPECT_EQ(send("DELETE", "/api/security/app-passwords", json{{"id", listed[0]["id"]}}.dump()).status, 404);
  EXPECT_EQ(json::parse(send("GET", "/api/security").body)["appPasswords"], json::array());

  // Free/busy link: the address once, then only its state.
  const json link = json::parse(send("POST", "/api/freebusy-link").body);
  // The full address is returned by this POST alone; the later GET reports that a link is active
  // but leaves out the url. A client that needs the address has to take it from here.
  EXPECT_EQ(link["url"].get<std::string>().rfind(server().base_url() + "/frei/", 0), 0u);
  const json state = json::parse(send("GET", "/api/freebusy-link").body);
  EXPECT_EQ(state["active"], true);
  EXPECT_FALSE(state.contains("url"));
  EXPECT_EQ(send("DELETE", "/api/freebusy-link").status, 200);
  EXPECT_EQ(json::parse(send("GET", "/api/freebusy-link").body),
            json({{"allowed", true}, {"active", false}, {"createdAt", nullptr}}));

  // Devices: set-up data for the identity, the profile, the app's devices.
  const json setup = json::parse(send("GET", "/api/devices").body);
  EXPECT_EQ(setup["email"], "anna@example.org");
  EXPECT_EQ(setup["imap"]["port"], 993);
  EXPECT_EQ(send("GET", "/api/devices/apple").header("Content-Type"), "application/x-apple-aspen-config");
  // Returns the parsed body and does not check the HTTP status, so refusals are read from the
  // "error" member of the result.
  const auto workspace = [](const std::string& op, const json& data) {
    return json::parse(send("POST", "/api/workspace", json{{"op", op}, {"data", data}}.dump()).body);
  };
  EXPECT_EQ(workspace("device.list", json::object())["devices"][0]["id"], "d1");
  workspace("device.revoke", {{"deviceId", "d1"}});
  EXPECT_EQ(workspace("device.list", json::object())["devices"], json::array());
  // A revoked device leaves the list but its id is recorded, so a test can tell a revocation from
  // a device that was never there.
  EXPECT_EQ(json::parse(send("GET", "/__stand_in/mail/state").body)["accountSettings"]["revoked"], json::array({"d1"}));

  // The user's photo: only a base64 image address is stored, per user; removing forgets it.
  EXPECT_EQ(workspace("photo.get", json::object()),
            json({{"photo", nullptr}, {"editable", true}, {"reason", nullptr}}));
  // A web address is refused, and so is a data address with nothing after "base64,". The accepted
  // value is returned and stored unchanged, under the user's mail address.
  EXPECT_EQ(workspace("photo.set", {{"data", "https://example.org/p.jpg"}})["error"], "invalid_image");
  EXPECT_EQ(workspace("photo.set", {{"data", "data:image/jpeg;base64,"}})["error"], "invalid_image");
  EXPECT_EQ(workspace("photo.set", {{"data", "data:image/jpeg;base64,/9j/4A=="}})["photo"],
            "data:image/jpeg;base64,/9j/4A==");
  EXPECT_EQ(workspace("photo.get", json::object())["photo"], "data:image/jpeg;base64,/9j/4A==");
  EXPECT_EQ(json::parse(send("GET", "/__stand_in/mail/state").body)["accountSettings"]["photos"],
            json({{"anna@example.org", "data:image/jpeg;base64,/9j/4A=="}}));
  EXPECT_EQ(workspace("photo.remove", json::object())["ok"], true);
  EXPECT_EQ(workspace("photo.get", json::object())["photo"], nullptr);

  // The identity's name changes through Identity/set; other members and ids are not updated.
  const json set =
      responses_of(
          send("POST", "/api/jmap",
               json{{"calls", json::array({{"Identity/set",
                                            {{"update", {{"id1", {{"name", "Anna B."}}}, {"id2", {{"name", "X"}}}}}},
                                            "i"}})}}
                   .dump()))
          .at("i")[1];
  // One call updates a known and an unknown identity. The results are separate per id, so the
  // failure of "id2" does not hold back the change to "id1".
  EXPECT_EQ(set["updated"], json({{"id1", nullptr}}));
  EXPECT_EQ(set["notUpdated"]["id2"]["type"], "notFound");
  EXPECT_EQ(json::parse(send("GET", "/__stand_in/mail/state").body)["identity"]["name"], "Anna B.");
}
