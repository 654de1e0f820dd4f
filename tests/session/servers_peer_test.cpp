// Sessions on two servers at once, against two HTTPS stand-ins (their test
// CAs trusted through SSL_CERT_FILE): signing in, switching away and back,
// requests to a resting server, the saved session taken up by a second
// gateway, and the device proofs checked by Python's cryptography package.
#include "session/servers.hpp"
#include "session/accounts.hpp"
#include "session/session_handover.hpp"
#include "commands/dispatch.hpp"
#include "device/device_store.hpp"
#include "gate/persist.hpp"
#include "offline/store.hpp"
#include "server/address.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/device/verify_dpop.hpp"
#include "tests/support/state_fixture.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using nlohmann::json;
using test_support::RecordingShell;
namespace fs = std::filesystem;

std::string text_of(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

json rule(const char* method, const char* path, int status, const gate::Headers& headers = {}) {
  json list = json::array();
  for (const auto& [name, value] : headers) list.push_back(json::array({name, value}));
  return {{"method", method},           {"path", path}, {"status", status},
          {"headers", std::move(list)}, {"body", "{}"}, {"times", 1}};
}

std::optional<std::string> logged_header(const json& entry, std::string_view name) {
  for (const auto& h : entry["headers"]) {
    const std::string key = h[0];
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return h[1].get<std::string>();
    }
  }
  return std::nullopt;
}

// The logged header names among `wanted`, in the order they arrived.
std::vector<std::string> header_order(const json& entry, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& h : entry["headers"]) {
    std::string key = h[0];
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(wanted.begin(), wanted.end(), key) != wanted.end()) out.push_back(key);
  }
  return out;
}

// The last logged request with that method and path (query ignored).
json last_request(test_support::StandIn& server, std::string_view method, std::string_view path) {
  json found;
  for (const auto& entry : server.log()) {
    const std::string logged = entry["path"];
    if (entry["method"] == method && logged.substr(0, logged.find('?')) == path) found = entry;
  }
  return found;
}

// verify_dpop.py's verdict for each item.
class ServersPeerTest : public test_support::TwoStandInsTest {
 protected:
  void SetUp() override {
    TwoStandInsTest::SetUp();
    if (HasFatalFailure()) return;
    state_ = test_support::make_state(dir_, url_a(), {policy::Policy{}, true, dir_ / "sitzung.bin"});
    ASSERT_NE(state_, nullptr);
    shell_ = std::make_shared<RecordingShell>();
    api::install_shell(*state_, shell_);
  }
  void TearDown() override {
    state_.reset();
    TwoStandInsTest::TearDown();
  }

  util::Result<gate::GateResponse> call(const char* method, const char* path,
                                        std::optional<std::uint64_t> epoch = std::nullopt) {
    return session::call_api(*state_, epoch, method, path, {{"Accept", "application/json"}}, {});
  }
  gate::CookieJar jar() {
    return state_->gate->cookie_jar.with([](const gate::CookieJar& j) { return j; });
  }
  gate::RestingSessions resting() {
    return state_->gate->resting.with([](const gate::RestingSessions& r) { return r; });
  }
  std::vector<std::string> signed_in() {
    std::vector<std::string> out;
    for (const auto& url : gate::signed_in_servers(*state_->gate)) out.push_back(server::url_text(url));
    return out;
  }

  std::shared_ptr<api::State> state_;
  std::shared_ptr<RecordingShell> shell_;
};

TEST_F(ServersPeerTest, SignInOnAThenBAndBackToAWithoutSigningInAgain) {
  gate::Gate& gate = *state_->gate;
  a_->script(rule("POST", "/api/login", 200, {{"Set-Cookie", "sid=a1; Secure"}, {"Set-Cookie", "csrf=t1"}}));
  auto signed_in_a = call("POST", "/api/login");
  ASSERT_TRUE(signed_in_a.ok()) << signed_in_a.failure();
  EXPECT_EQ(jar(), (gate::CookieJar{{"csrf", "t1"}, {"sid", "a1"}}));

  // To B: A's jar rests, B starts with none.
  const std::uint64_t epoch_at_a = gate.session_epoch.load();
  session::switch_server(*state_, url_b());
  EXPECT_EQ(gate.session_epoch.load(), epoch_at_a + 1);
  EXPECT_TRUE(jar().empty());
  EXPECT_EQ(resting(), (gate::RestingSessions{{text_a(), {{"csrf", "t1"}, {"sid", "a1"}}}}));
  EXPECT_EQ(offline::get_setting(*state_->store, "server"), text_b());
  ASSERT_EQ(shell_->titles.size(), 1u);
  EXPECT_EQ(shell_->titles[0], server::server_label(url_b()));
  EXPECT_EQ(state_->session_account.with([](const api::SessionAccount& s) { return s.session_epoch; }),
            gate.session_epoch.load());
  EXPECT_EQ(state_->switch_counter.load(), 0u);

  b_->script(rule("POST", "/api/login", 200, {{"Set-Cookie", "sid=b1"}}));
  ASSERT_TRUE(call("POST", "/api/login").ok());
  EXPECT_EQ(logged_header(last_request(*b_, "POST", "/api/login"), "Cookie").value_or("-"), "");
  EXPECT_EQ(signed_in(), (std::vector<std::string>{text_b(), text_a()}));
  EXPECT_TRUE(session::other_server_signed_in(*state_));
  EXPECT_FALSE(session::no_server_session(*state_));
  EXPECT_EQ(session::session_server_arg(*state_, json{{"server", text_a()}}).has_value(), true);
  EXPECT_EQ(session::session_server_arg(*state_, json{{"server", "https://c.example/"}}).has_value(), false);

  // A request to resting A: its cookies, a client of its own, cookies it sets
  // stay with A; B's jar and epoch are untouched.
  a_->reset();
  a_->script(rule("GET", "/api/outbox", 200, {{"Set-Cookie", "extra=x"}}));
  const std::uint64_t epoch_at_b = gate.session_epoch.load();
  auto resting_answer = gate::build_gate_request(gate, url_a(), nullptr, "GET", "/api/outbox",
                                                 {{"Accept", "application/json"}, {"X-Other", "no"}}, {});
  ASSERT_TRUE(resting_answer.ok()) << resting_answer.failure();
  EXPECT_EQ(resting_answer.value().status, 200);
  EXPECT_TRUE(resting_answer.value().headers.empty());
  const json to_a = last_request(*a_, "GET", "/api/outbox");
  EXPECT_EQ(logged_header(to_a, "Cookie"), "csrf=t1; sid=a1");
  EXPECT_EQ(logged_header(to_a, "Origin"), a_->base_url());
  EXPECT_EQ(logged_header(to_a, "X-Other"), std::nullopt);
  EXPECT_EQ(header_order(to_a, {"dpop", "cookie", "x-quelmar-client", "origin", "accept"}),
            (std::vector<std::string>{"cookie", "x-quelmar-client", "origin", "accept"}));
  EXPECT_EQ(jar(), (gate::CookieJar{{"sid", "b1"}}));
  EXPECT_EQ(gate.session_epoch.load(), epoch_at_b);
  EXPECT_EQ(resting().at(text_a()), (gate::CookieMap{{"csrf", "t1"}, {"extra", "x"}, {"sid", "a1"}}));

  struct Refusal {
    std::string server;
    std::string method;
    std::string failure;
  };
  for (const Refusal& r : {Refusal{"https://c.example/", "GET", "ruht nicht"}, Refusal{text_b(), "GET", "ruht nicht"},
                           Refusal{text_a(), "GE T", "invalid HTTP method"}}) {
    auto refused =
        gate::build_gate_request(gate, *server::parse_https_url(r.server), nullptr, r.method, "/api/x", {}, {});
    ASSERT_FALSE(refused.ok()) << r.server;
    EXPECT_EQ(refused.failure(), r.failure) << r.server;
  }

  // Kept for a second process that restores it (servers_restart_test.sh).
  if (const char* keep = std::getenv("QUELMAR_TEST_KEEP_SESSION")) {
    fs::copy_file(dir_ / "sitzung.bin", keep, fs::copy_options::overwrite_existing);
  }

  // A second gateway built from the saved file, choosing B, then A.
  const auto saved = gate::read_saved_session(dir_ / "sitzung.bin");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->server, text_b());
  const auto [jar_b, resting_b] = gate::restore_session(saved, text_b());
  EXPECT_EQ(jar_b, jar());
  EXPECT_EQ(resting_b, resting());
  const auto [jar_a, resting_a] = gate::restore_session(saved, text_a());
  EXPECT_EQ(jar_a, (gate::CookieMap{{"csrf", "t1"}, {"extra", "x"}, {"sid", "a1"}}));
  EXPECT_EQ(resting_a, (gate::RestingSessions{{text_b(), {{"sid", "b1"}}}}));
  gate::Gate restarted(dir_ / "sitzung.bin", url_a(), gate::http_client(), jar_a, resting_a, true);
  EXPECT_EQ(gate::signed_in_servers(restarted).size(), 2u);

  // Back to A: the page's next request carries A's cookies; no sign-in.
  a_->reset();
  a_->script(rule("GET", "/api/me", 200));
  session::switch_server(*state_, url_a());
  auto me = call("GET", "/api/me");
  ASSERT_TRUE(me.ok()) << me.failure();
  EXPECT_EQ(logged_header(last_request(*a_, "GET", "/api/me"), "Cookie"), "csrf=t1; extra=x; sid=a1");
  EXPECT_TRUE(last_request(*a_, "POST", "/api/login").is_null());
  EXPECT_EQ(resting(), (gate::RestingSessions{{text_b(), {{"sid", "b1"}}}}));

  // Switching to the current server keeps jar and epoch, but stores the
  // setting and sets the titles again.
  const std::uint64_t epoch_back = gate.session_epoch.load();
  offline::put_setting(*state_->store, "server", "x");
  session::switch_server(*state_, url_a());
  EXPECT_EQ(gate.session_epoch.load(), epoch_back);
  EXPECT_EQ(jar().size(), 3u);
  EXPECT_EQ(offline::get_setting(*state_->store, "server"), text_a());
  EXPECT_EQ(shell_->titles.size(), 3u);

  // Clearing ends A's session here; B still rests. Forgetting B leaves none.
  gate::clear_session(gate);
  EXPECT_EQ(gate.session_epoch.load(), epoch_back + 1);
  EXPECT_EQ(signed_in(), (std::vector<std::string>{text_b()}));
  gate::forget_resting_session(gate, text_b());
  EXPECT_TRUE(signed_in().empty());
  EXPECT_TRUE(session::no_server_session(*state_));
  const auto cleared = gate::read_saved_session(dir_ / "sitzung.bin");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(*cleared, (gate::SavedSession{text_a(), {}, {}}));
}

TEST_F(ServersPeerTest, CallApiOutcomesByTable) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    bool stale_epoch;
    std::optional<std::string> failure;
    bool online;
    bool epoch_moves;  // the answer sets a cookie
  };
  const Case cases[] = {
      {"GET", "/api/a", 200, false, std::nullopt, true, false},
      {"GET", "/api/b", 500, false, std::nullopt, true, false},
      {"GET", "/api/c", 502, false, "status 502", false, false},
      {"GET", "/api/d", 504, false, "status 504", false, false},
      {"POST", "/api/logout?next=1", 200, false, std::nullopt, true, true},
      {"POST", "/api/session/switch", 200, false, std::nullopt, true, true},
      {"POST", "/api/other", 200, false, std::nullopt, true, false},
      {"GET", "/api/e", 200, true, "session_changed", false, false},
  };
  gate::Gate& gate = *state_->gate;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    a_->reset();
    const std::string bare = std::string(c.path).substr(0, std::string(c.path).find('?'));
    a_->script(rule(c.method, bare.c_str(), c.status, {{"Set-Cookie", std::string("n=") + bare}}));
    state_->online.store(false);  // a stale answer must leave it as it was
    const std::uint64_t before = gate.session_epoch.load();
    auto outcome = call(c.method, c.path, c.stale_epoch ? std::optional<std::uint64_t>(before + 7) : std::nullopt);
    if (c.failure) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.failure(), *c.failure);
    } else {
      ASSERT_TRUE(outcome.ok()) << outcome.failure();
      EXPECT_EQ(outcome.value().status, c.status);
    }
    EXPECT_EQ(state_->online.load(), c.online);
    EXPECT_EQ(gate.session_epoch.load(), before + (c.epoch_moves ? 1 : 0));
  }
  // Device-only mode never reaches the server.
  ASSERT_TRUE(session::enter_local_mode(*state_, {}));
  a_->reset();
  auto local = call("GET", "/api/a");
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.failure(), "local_only");
  EXPECT_TRUE(a_->log().empty());
}

TEST_F(ServersPeerTest, ProofsOfABoundDeviceVerifyOnBothPaths) {
  gate::Gate& gate = *state_->gate;
  offline::put_setting(*state_->store, device::server_key(device::device_bound_setting, text_b()), "1");
  session::switch_server(*state_, url_b());
  const device::SharedDeviceKey key = device::bound_device_key(*state_->store, text_b());
  ASSERT_NE(key, nullptr);
  const device::SharedDeviceKey loaded = gate.device_key.read([](const device::SharedDeviceKey& k) { return k; });
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(device::scalar_bytes(*loaded), device::scalar_bytes(*key));

  json items = json::array();
  const auto add = [&](const json& entry, const std::string& method, const std::string& url) {
    ASSERT_FALSE(entry.is_null());
    const auto proof = logged_header(entry, "DPoP");
    ASSERT_TRUE(proof.has_value());
    items.push_back({{"proof", *proof},
                     {"method", method},
                     {"url", url},
                     {"now", util::unix_now()},
                     {"skew", 120},
                     {"scalar_hex", util::encode_hex(device::scalar_bytes(*key))}});
  };

  b_->script(rule("POST", "/api/login", 200, {{"Set-Cookie", "sid=b1"}}));
  ASSERT_TRUE(call("POST", "/api/login?x=1").ok());
  const json login = last_request(*b_, "POST", "/api/login");
  add(login, "POST", b_->base_url() + "/api/login");

  // To A, where the device is not bound: no key, no proof.
  session::switch_server(*state_, url_a());
  EXPECT_EQ(gate.device_key.read([](const device::SharedDeviceKey& k) { return k; }), nullptr);
  ASSERT_TRUE(call("GET", "/api/plain").ok());
  EXPECT_EQ(logged_header(last_request(*a_, "GET", "/api/plain"), "DPoP"), std::nullopt);

  // Resting B with its own key and its own clock.
  b_->reset();
  auto outbox = gate::build_gate_request(gate, url_b(), device::bound_device_key(*state_->store, text_b()), "PUT",
                                         "/api/outbox/7?y=2", {{"Content-Type", "text/plain"}}, {});
  ASSERT_TRUE(outbox.ok()) << outbox.failure();
  const json put = last_request(*b_, "PUT", "/api/outbox/7");
  EXPECT_FALSE(last_request(*b_, "HEAD", "/").is_null());
  EXPECT_EQ(header_order(put, {"dpop", "cookie", "x-quelmar-client", "origin", "content-type"}),
            (std::vector<std::string>{"dpop", "cookie", "x-quelmar-client", "origin", "content-type"}));
  EXPECT_EQ(logged_header(put, "Cookie"), "sid=b1");
  add(put, "PUT", b_->base_url() + "/api/outbox/7");
  EXPECT_FALSE(gate.clock_known.load());

  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(test_support::verify_dpop_proofs(items), json::array({"ok", "ok"}));
}

// --- the server never changes under a request -------------------------------

// What one stand-in received that belongs to the other server's session:
// its cookies ("<prefix>…" values) or a proof signed by its device key.
std::vector<std::string> foreign_session(test_support::StandIn& server, const std::string& cookie_prefix,
                                         const std::string& foreign_x) {
  std::vector<std::string> found;
  for (const json& entry : server.log()) {
    const std::string what = entry["method"].get<std::string>() + " " + entry["path"].get<std::string>();
    if (logged_header(entry, "Cookie").value_or("").find("=" + cookie_prefix) != std::string::npos) {
      found.push_back(what + " with cookie " + *logged_header(entry, "Cookie"));
    }
    if (const auto proof = logged_header(entry, "DPoP")) {
      const auto header = util::decode_base64url(proof->substr(0, proof->find('.')));
      if (header && json::parse(std::string(header->begin(), header->end()))["jwk"]["x"] == foreign_x) {
        found.push_back(what + " with the other server's proof");
      }
    }
  }
  return found;
}

std::string key_x(const device::SharedDeviceKey& key) { return util::encode_base64url(device::public_x(*key)); }

api::LocalReply use_server(api::State& state, const std::string& url) {
  const std::string body = json{{"server", url}}.dump();
  return commands::dispatch(state, "POST", "/app/server/use", std::vector<std::uint8_t>(body.begin(), body.end()));
}

// The moment the old code left open: `/app/server/use` has put B in place
// while A's cookies and device key are still there. The resting sessions'
// lock, which the change takes on its way, is held so that the change stops
// right there while a page request goes out.
TEST_F(ServersPeerTest, ServerUseNeverLetsARequestCarryTheOldSessionToTheNewServer) {
  gate::Gate& gate = *state_->gate;
  const device::SharedDeviceKey key_a = device::create_device_key();
  session::take_over_session(*state_, {{"vek_session", "a-1"}}, [] {});
  ASSERT_TRUE(gate::load_device_key(gate, text_a(), key_a));
  gate.clock_known = true;

  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    gate.resting.with([&](gate::RestingSessions&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  std::thread change([&] { EXPECT_EQ(text_of(use_server(*state_, b_->base_url()).body), R"({"status":"ok"})"); });
  // The old code shows B as current while it waits; the sound one shows
  // nothing until the whole change is made.
  for (int i = 0; i < 100 && server::url_text(gate::server_url(gate)) != text_b(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::future<void> page = std::async(std::launch::async, [&] { (void)call("GET", "/api/mail"); });
  page.wait_for(std::chrono::seconds(2));
  release.set_value();
  holder.join();
  change.join();
  page.wait();

  EXPECT_EQ(foreign_session(*b_, "a-", key_x(key_a)), std::vector<std::string>{});
  EXPECT_EQ(server::url_text(gate::server_url(gate)), text_b());
  EXPECT_TRUE(jar().empty());
}

// Two threads: one moves between A and B (by `/app/server/use`, and by the
// session switch that keeps both sessions), signing in with a cookie and a
// device key of the server each time; the other sends page requests all the
// while. Neither server ever sees the other's cookies or proofs.
TEST_F(ServersPeerTest, SwitchesAgainstPageRequestsNeverMixTwoServersSessions) {
  gate::Gate& gate = *state_->gate;
  const device::SharedDeviceKey key_a = device::create_device_key();
  const device::SharedDeviceKey key_b = device::create_device_key();
  for (const bool by_command : {true, false}) {
    SCOPED_TRACE(by_command ? "server/use" : "session switch");
    a_->reset();
    b_->reset();
    std::atomic<bool> done{false};
    std::thread pages([&] {
      while (!done.load()) (void)call("GET", "/api/mail");
    });
    for (int round = 0; round < 60; ++round) {
      const std::string n = std::to_string(round);
      if (by_command) {
        use_server(*state_, a_->base_url());
        session::take_over_session(*state_, {{"vek_session", "a-" + n}}, [] {});
        gate::load_device_key(gate, text_a(), key_a);
        use_server(*state_, b_->base_url());
        session::take_over_session(*state_, {{"vek_session", "b-" + n}}, [] {});
        gate::load_device_key(gate, text_b(), key_b);
      } else {
        session::switch_server(*state_, url_a());
        session::take_over_session(*state_, {{"vek_session", "a-" + n}}, [] {});
        gate::load_device_key(gate, text_a(), key_a);
        session::switch_server(*state_, url_b());
        session::take_over_session(*state_, {{"vek_session", "b-" + n}}, [] {});
        gate::load_device_key(gate, text_b(), key_b);
      }
    }
    done = true;
    pages.join();
    EXPECT_EQ(foreign_session(*b_, "a-", key_x(key_a)), std::vector<std::string>{});
    EXPECT_EQ(foreign_session(*a_, "b-", key_x(key_b)), std::vector<std::string>{});
    EXPECT_FALSE(a_->log().empty());
    EXPECT_FALSE(b_->log().empty());
  }
}

}  // namespace
