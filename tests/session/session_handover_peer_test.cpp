// Taking over the web view's session and registering the device, against the
// HTTPS stand-in (its test CA trusted through SSL_CERT_FILE); the device
// proofs are checked by Python's cryptography package.
#include "session/session_handover.hpp"

#include "device/device_store.hpp"
#include "gate/persist.hpp"
#include "offline/store.hpp"
#include "tests/device/verify_dpop.hpp"
#include "tests/support/state_fixture.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The first header of that name wins. An absent header gives nullopt, which a test can tell from
// one sent with an empty value.
std::optional<std::string> logged_header(const json& entry, std::string_view name) {
  for (const auto& h : entry["headers"]) {
    if (util::ascii_equal_ignoring_case(h[0].get<std::string>(), name)) return h[1].get<std::string>();
  }
  return std::nullopt;
}

class SessionHandoverTest : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    state_ = test_support::make_state(dir_, url(), {policy::Policy{}, true, dir_ / "sitzung.bin"});
    ASSERT_NE(state_, nullptr);
  }
  void TearDown() override {
    state_.reset();
    StandInTest::TearDown();
  }

  static server::ServerUrl url() { return server_url(); }
  // The server's URL as the settings keys carry it, after prefixes such as device_bound: and
  // push_sent:.
  static std::string text() { return server::url_text(url()); }
  gate::CookieJar jar() {
    return state_->gate->cookie_jar.with([](const gate::CookieJar& j) { return j; });
  }
  // Changes only the jar in memory. It writes no file and leaves the session epoch alone, so what
  // a test finds there later comes from the call it checks.
  void set_jar(gate::CookieJar value) {
    state_->gate->cookie_jar.with([&](gate::CookieJar& j) { j = std::move(value); });
  }
  std::optional<std::string> setting(const std::string& key) { return offline::get_setting(*state_->store, key); }
  // The path is compared whole, so a request with a query does not match its bare path.
  json requests(std::string_view method, std::string_view path) {
    json found = json::array();
    for (const auto& entry : server_->log()) {
      if (entry["method"] == method && entry["path"] == path) found.push_back(entry);
    }
    return found;
  }

  std::shared_ptr<api::State> state_;
};

TEST_F(SessionHandoverTest, SessionCookiesMoveIntoTheSavedJar) {
  set_jar({{"andere", "bleibt"}, {"vek_session", "alt"}});
  // Set beforehand so that its removal by the take-over can be seen at the end.
  state_->return_session.with([](std::optional<std::string>& r) { r = "https://frueher.example/"; });
  const std::uint64_t epoch_before = state_->gate->session_epoch.load();
  // The prefix decides, underscore included: vek_session, vek_more_0 and even the bare vek_ move
  // over, while sprache, vek and vekx stay behind. The jar is merged, not replaced, so andere
  // survives and vek_session changes from alt to neu.
  const gate::CookieList held = {{"sprache", "de"}, {"vek_session", "neu"}, {"vek", "1"},
                                 {"vekx", "2"},     {"vek_more_0", "m0"},   {"vek_", "3"}};
  // Counted because the checks inside the callback would pass unnoticed if it never ran.
  int removals = 0;
  session::take_over_session(*state_, held, [&] {
    ++removals;
    // The web view's cookies go while page requests are still held back and
    // after the jar was saved.
    EXPECT_EQ(state_->switch_counter.load(), 1u);
    const auto saved = gate::read_saved_session(dir_ / "sitzung.bin");
    // A failure here leaves only the lambda; the take-over and the rest of the test go on.
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->cookies.at("vek_session"), "neu");
  });
  EXPECT_EQ(removals, 1);
  const gate::CookieJar expected = {{"andere", "bleibt"}, {"vek_", "3"}, {"vek_more_0", "m0"}, {"vek_session", "neu"}};
  EXPECT_EQ(jar(), expected);
  const auto saved = gate::read_saved_session(dir_ / "sitzung.bin");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->server, text());
  EXPECT_EQ(saved->cookies, expected);
  EXPECT_EQ(state_->switch_counter.load(), 0u);
  EXPECT_EQ(state_->gate->session_epoch.load(), epoch_before + 1);
  // The account is emptied and stamped with the new epoch, so it no longer describes the session
  // that was replaced.
  const api::SessionAccount account = state_->session_account.with([](const api::SessionAccount& a) { return a; });
  EXPECT_EQ(account.account_key, "");
  EXPECT_EQ(account.session_epoch, epoch_before + 1);
  EXPECT_FALSE(state_->return_session.with([](const std::optional<std::string>& r) { return r.has_value(); }));
  EXPECT_TRUE(server_->log().empty());  // taking over asks the server nothing
}

// With adding_account set and a new vek_session among the held cookies, the active session's value
// moves to the first free vek_more_ name before the new one takes its place.
TEST_F(SessionHandoverTest, AFurtherAccountKeepsTheActiveSessionUnderASpareName) {
  struct Case {
    const char* name;
    bool adding;
    gate::CookieJar before;
    gate::CookieList held;
    gate::CookieJar after;
  };
  // In the first case vek_more_0 is taken, so A goes to vek_more_1. With 0 to 2 taken there is no
  // vek_more_3 and A is dropped. If the held cookies bring no vek_session, A stays active. Without
  // the flag, B simply overwrites A.
  const Case cases[] = {
      {"further account",
       true,
       {{"vek_session", "A"}, {"vek_more_0", "x"}},
       {{"vek_session", "B"}},
       {{"vek_more_0", "x"}, {"vek_more_1", "A"}, {"vek_session", "B"}}},
      {"all spare names taken",
       true,
       {{"vek_session", "A"}, {"vek_more_0", "x"}, {"vek_more_1", "y"}, {"vek_more_2", "z"}},
       {{"vek_session", "B"}},
       {{"vek_more_0", "x"}, {"vek_more_1", "y"}, {"vek_more_2", "z"}, {"vek_session", "B"}}},
      {"no new active session",
       true,
       {{"vek_session", "A"}},
       {{"vek_more_0", "n"}},
       {{"vek_more_0", "n"}, {"vek_session", "A"}}},
      {"no further account", false, {{"vek_session", "A"}}, {{"vek_session", "B"}}, {{"vek_session", "B"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_jar(c.before);
    // Stored again for each case because the take-over clears the flag.
    state_->adding_account.store(c.adding);
    session::take_over_session(*state_, c.held, [] {});
    EXPECT_EQ(jar(), c.after);
    EXPECT_FALSE(state_->adding_account.load());
    EXPECT_EQ(gate::read_saved_session(dir_ / "sitzung.bin").value().cookies, c.after);
  }
}

TEST_F(SessionHandoverTest, RegistrationSignsWithTheStoredKeyAndRecordsTheBinding) {
  set_jar({{"vek_session", "s1"}});
  // Both markers are set so that removing by prefix alone, instead of by server, would fail the
  // test.
  offline::put_setting(*state_->store, "push_sent:" + text(), "1");
  offline::put_setting(*state_->store, "push_sent:https://anders.example/", "1");
  // Taken before the call, so the proof's own time may be slightly later; the skew of 60 passed
  // with it covers that.
  const std::int64_t now = util::unix_now();
  ASSERT_TRUE(session::post_app_session(*state_, "B\xC3\xBCro-PC"));

  EXPECT_EQ(setting("device_bound:" + text()), "1");
  EXPECT_EQ(setting("push_sent:" + text()), std::nullopt);
  // Another server's marker stays: that server still gets its sign-off.
  EXPECT_EQ(setting("push_sent:https://anders.example/"), "1");
  // The key that signed is the one now stored for the server and loaded.
  const device::SharedDeviceKey stored = device::bound_device_key(*state_->store, text());
  ASSERT_NE(stored, nullptr);
  const device::SharedDeviceKey loaded =
      state_->gate->device_key.read([](const device::SharedDeviceKey& k) { return k; });
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(device::scalar_bytes(*loaded), device::scalar_bytes(*stored));

  // The clock was read before the registration went out.
  const json log = server_->log();
  // Exactly two requests are expected, so a repeated registration fails here. The fatal check also
  // guards the indexing below.
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["method"], "HEAD");
  EXPECT_EQ(log[0]["path"], "/");
  const json& posted = log[1];
  EXPECT_EQ(posted["method"], "POST");
  EXPECT_EQ(posted["path"], "/api/app/session");
  EXPECT_EQ(test_support::base64_decode(posted["body_b64"].get<std::string>()),
            "{\"name\":\"B\xC3\xBCro-PC\",\"platform\":\"linux\"}");
  EXPECT_EQ(logged_header(posted, "Content-Type"), "application/json");
  EXPECT_EQ(logged_header(posted, "Cookie"), "vek_session=s1");
  EXPECT_EQ(logged_header(posted, "X-Quelmar-Client"), gate::client_value);
  const auto proof = logged_header(posted, "DPoP");
  ASSERT_TRUE(proof.has_value());
  const auto scalar = device::scalar_bytes(*stored);
  // One item, hence one verdict. A DPoP proof names the method and URL it was made for, so the
  // check needs the full address and not just the path.
  const json items = json::array({{{"proof", *proof},
                                   {"method", "POST"},
                                   {"url", server_->base_url() + "/api/app/session"},
                                   {"now", now},
                                   {"skew", 60},
                                   {"scalar_hex", util::encode_hex(scalar)}}});
  EXPECT_EQ(test_support::verify_dpop_proofs(items), json::array({"ok"}));

  // A second registration keeps the same key.
  ASSERT_TRUE(session::post_app_session(*state_, "x"));
  EXPECT_EQ(device::scalar_bytes(*device::bound_device_key(*state_->store, text())), scalar);
}

TEST_F(SessionHandoverTest, NothingIsRecordedWithoutA200OfTheSameSession) {
  struct Case {
    const char* name;
    json rule;  // null: the connection is refused
  };
  // The case named refused is a 403 answer, not a refused connection. The 201 shows that success
  // in general is not enough.
  const Case cases[] = {
      {"refused", {{"method", "POST"}, {"path", "/api/app/session"}, {"status", 403}, {"body", "{}"}}},
      {"created is not 200", {{"method", "POST"}, {"path", "/api/app/session"}, {"status", 201}, {"body", "{}"}}},
      {"server error", {{"method", "POST"}, {"path", "/api/app/session"}, {"status", 500}}},
      {"connection dropped", {{"method", "POST"}, {"path", "/api/app/session"}, {"drop", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    // Set anew so that a case proves for itself that a failed registration keeps the marker.
    offline::put_setting(*state_->store, "push_sent:" + text(), "1");
    server_->script(c.rule);
    EXPECT_FALSE(session::post_app_session(*state_, "pc"));
    EXPECT_EQ(setting("device_bound:" + text()), std::nullopt);
    EXPECT_EQ(setting("push_sent:" + text()), "1");
    // Shows that the request did go out; a call that gave up before sending would otherwise pass
    // as well.
    EXPECT_FALSE(requests("POST", "/api/app/session").empty());
    gate::mark_reachable(*state_->gate);
  }
}

// The scripted answer is a 200, so only the moved epoch can make the registration fail.
TEST_F(SessionHandoverTest, ASessionChangeDuringTheRegistrationRecordsNothing) {
  // The answer waits until the session has moved on: the change is made as
  // soon as the request is logged, well inside the answer's delay.
  server_->script(json{{"method", "POST"},
                       {"path", "/api/app/session"},
                       {"status", 200},
                       {"body", R"({"ok":true})"},
                       {"delay_ms", 3000}});
  // A second thread is needed because post_app_session blocks until the answer comes. It polls the
  // log every 20 ms, far less than the 3000 ms delay.
  std::thread change([&] {
    while (requests("POST", "/api/app/session").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Jar and server stay the same; the epoch alone marks the session as another one.
    gate::next_session_epoch(*state_->gate);
  });
  // Not a fatal check: returning here would destroy the thread unjoined, which ends the whole
  // process.
  EXPECT_FALSE(session::post_app_session(*state_, "pc"));
  change.join();
  EXPECT_EQ(setting("device_bound:" + text()), std::nullopt);
}

}  // namespace
