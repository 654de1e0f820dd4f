// Session follow-ups, session commands and server commands against two HTTPS
// stand-ins (their test CAs trusted through SSL_CERT_FILE) holding cookie
// sessions: logout with and without a next account, the switch to the next
// server, a revoked device, activating, signing out, forgetting and adding
// accounts, and the server lookup.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "session/follow_up.hpp"
#include "api/local_mode.hpp"
#include "api/router.hpp"
#include "session/servers.hpp"
#include "commands/dispatch.hpp"
#include "commands/server.hpp"
#include "commands/session.hpp"
#include "device/device_store.hpp"
#include "gate/persist.hpp"
#include "providers/account/account.hpp"
#include "offline/accounts.hpp"
#include "offline/connection.hpp"
#include "server/address.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/state_fixture.hpp"
#include "util/json.hpp"
#include "vault/vault.hpp"

namespace {

using nlohmann::json;
using test_support::RecordingShell;
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

json rule(const char* method, const char* path, int status, json body = json::object(),
          std::vector<std::string> cookies = {}) {
  json headers = json::array({json::array({"Content-Type", "application/json"})});
  // Each cookie gets its own header, as several Set-Cookie values cannot be joined into one line.
  for (const std::string& cookie : cookies) headers.push_back(json::array({"Set-Cookie", cookie}));
  return {{"method", method},
          {"path", path},
          {"status", status},
          {"headers", headers},
          {"body", body.is_string() ? body : json(body.dump())},
          {"times", 1}};
}

// Returns the last matching request, since later matches overwrite earlier ones, and null if there
// is none. Indexing that null gives null again, so a test reading a field fails in its comparison.
json logged(test_support::StandIn& server, std::string_view method, std::string_view path) {
  json found;
  for (const json& entry : server.log()) {
    const std::string logged_path = entry["path"];
    // Only the path before the question mark is compared; without one, find gives npos and substr
    // takes the whole path. The entry returned still has its query.
    if (entry["method"] == method && logged_path.substr(0, logged_path.find('?')) == path) found = entry;
  }
  return found;
}

class SessionPeerTest : public test_support::TwoStandInsTest {
 protected:
  void SetUp() override {
    TwoStandInsTest::SetUp();
    if (HasFatalFailure()) return;
    make_state(policy::Policy{});
  }
  void TearDown() override {
    state_.reset();
    TwoStandInsTest::TearDown();
  }

  // The old state is released before the new one opens the same folder. Tests call this again to
  // change the policy or to start over on a store that keeps its rows.
  void make_state(policy::Policy policy) {
    state_.reset();
    state_ = test_support::make_state(dir_, url_a(), {std::move(policy), true, dir_ / "sitzung.bin"});
    ASSERT_NE(state_, nullptr);
    // A new recorder for each state makes the shell counters start at zero.
    shell_ = std::make_shared<RecordingShell>();
    api::install_shell(*state_, shell_);
  }

  // The session commands name a server without its trailing slash, while the stored keys and the
  // current server use the full address text.
  static std::string bare(std::string text) {
    while (text.ends_with('/')) text.pop_back();
    return text;
  }

  // Takes a request through the router, where the answers to login, logout, switch and bootstrap
  // set off the session follow-ups. command() goes to the dispatcher instead, for the app's own
  // commands.
  api::LocalReply route(const std::string& method, const std::string& path, const std::string& body = "") {
    return api::route_api(*state_,
                          api::ApiCall{method, path, path, {{"content-type", "application/json"}}, bytes(body)});
  }
  // A refused command also answers 200 and gives its reason in "status", so the check here holds
  // for refusals too.
  json command(const std::string& name, const json& body = json::object()) {
    const api::LocalReply reply = commands::dispatch(*state_, "POST", "/app/" + name, bytes(body.dump()));
    EXPECT_EQ(reply.status, 200);
    return json::parse(text_of(reply.body));
  }

  // Signs in on the current server (its stand-in): a login that sets the
  // session cookie, then the bootstrap naming the user.
  void sign_in(test_support::StandIn& server, const std::string& cookie, const std::string& user) {
    server.script(rule("POST", "/api/login", 200, json::object(), {cookie + "; Secure; HttpOnly"}));
    ASSERT_EQ(route("POST", "/api/login").status, 200);
    server.script(rule("GET", "/api/app/bootstrap", 200, json{{"user", user}}));
    ASSERT_EQ(route("GET", "/api/app/bootstrap").status, 200);
  }
  // Anna on A, then Carl on B, which is current; A rests.
  void two_servers() {
    sign_in(*a_, "vek_session=a1", "anna@example.org");
    // A has to be signed in before the switch for its session to be put to rest, and the switch
    // has to come before the second login for that to go to B.
    session::switch_server(*state_, url_b());
    sign_in(*b_, "vek_session=b1", "carl@example.net");
  }

  std::string current_server() { return server::url_text(gate::server_url(*state_->gate)); }
  std::string current_account() { return offline::current_account(*state_->store); }
  gate::CookieJar jar() {
    // Copies the jar while it is locked, so the test compares a snapshot and not a reference into
    // guarded data; resting() does the same.
    return state_->gate->cookie_jar.with([](const gate::CookieJar& j) { return j; });
  }
  gate::RestingSessions resting() {
    return state_->gate->resting.with([](const gate::RestingSessions& r) { return r; });
  }
  // Built with account_key from server and user, the same key under which the outbox rows and the
  // current account are looked up.
  bool signed_out(const std::string& server, const std::string& user) {
    return offline::signed_out_accounts(*state_->store).contains(offline::account_key(server, user));
  }
  std::vector<offline::KnownLogin> logins() { return offline::known_logins(*state_->store); }

  // One waiting outbox row of that account, written as the outbox writes it.
  void queue_outbox_row(const std::string& account, bool sending = true) {
    // Body and summary are both sealed, and whether the row is being sent is written inside the
    // sealed summary. Passing false for sending makes a row that the server/use test expects not
    // to be counted.
    const offline::Bytes body = vault::seal(bytes(R"({"calls":[]})"));
    const offline::Bytes summary =
        vault::seal(bytes(util::write_json(json{{"sending", sending}, {"subject", "Hallo"}, {"to", json::array()}})));
    offline::locked_connection(*state_->store).with([&](offline::Connection& connection) {
      // The spans point into the sealed buffers above, which therefore have to live until the
      // insert is done. A fatal failure here leaves only the lambda.
      ASSERT_TRUE(offline::execute(
          connection, "insert into outbox(path, body, summary, created, account) values(?1, ?2, ?3, ?4, ?5)",
          {std::string_view("/api/jmap"), std::span<const std::uint8_t>(body), std::span<const std::uint8_t>(summary),
           std::int64_t{1}, std::string_view(account)}));
    });
  }

  std::shared_ptr<api::State> state_;
  std::shared_ptr<RecordingShell> shell_;
};

// --- follow-ups through the router -------------------------------------------

TEST_F(SessionPeerTest, LogoutNamingTheNextAccountKeysTheDataToIt) {
  sign_in(*a_, "vek_session=a1", "anna@example.org");
  const std::string anna = offline::account_key(text_a(), "anna@example.org");
  EXPECT_EQ(current_account(), anna);
  // This setting and the outbox row belong to Anna's session, so both have to be gone once the
  // logout has moved on to Bert.
  offline::put_setting(*state_->store, "push_sent:" + text_a(), "1");
  queue_outbox_row(anna);

  // The server ends Anna's login but keeps a session going: it names the next user and sets a new
  // cookie, so the app stays on A and only the account changes.
  a_->script(rule("POST", "/api/logout", 200, json{{"next", "bert@example.org"}}, {"vek_session=a2"}));
  const api::LocalReply reply = route("POST", "/api/logout");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(text_of(reply.body)), (json{{"next", "bert@example.org"}}));
  EXPECT_EQ(current_account(), offline::account_key(text_a(), "bert@example.org"));
  EXPECT_TRUE(signed_out(text_a(), "anna@example.org"));
  EXPECT_TRUE(offline::outbox_counts(*state_->store).empty());
  EXPECT_FALSE(offline::get_setting(*state_->store, "push_sent:" + text_a()));
  // The shell is told of a sign-out but not asked to clear everything, which the tests below
  // expect only when no session is left.
  EXPECT_EQ(shell_->signed_out, 1);
  EXPECT_EQ(state_->switch_counter.load(), 0u);
}

TEST_F(SessionPeerTest, LogoutWithoutNextHandsOverToTheRestingServer) {
  two_servers();
  EXPECT_EQ(resting().count(text_a()), 1u);
  // An empty value with Max-Age=0 is how a server deletes a cookie, so B's session is over after
  // this answer.
  b_->script(rule("POST", "/api/logout", 200, json::object(), {"vek_session=; Max-Age=0"}));
  const api::LocalReply reply = route("POST", "/api/logout");
  EXPECT_EQ(reply.status, 200);
  // B's own answer was an empty object. The next user and the ok were put in by the app, from the
  // server that was resting.
  EXPECT_EQ(text_of(reply.body), R"({"next":"anna@example.org","ok":true})");
  EXPECT_EQ(current_server(), text_a());
  // The cookie from A's login is back in the jar, taken out of the resting sessions; nobody had to
  // sign in again.
  EXPECT_EQ(jar(), (gate::CookieJar{{"vek_session", "a1"}}));
  EXPECT_TRUE(resting().empty());
  EXPECT_TRUE(signed_out(text_b(), "carl@example.net"));
  EXPECT_EQ(shell_->signed_out, 1);
  // Zero although the current server has just changed, so this is not a running total of switches.
  EXPECT_EQ(state_->switch_counter.load(), 0u);

  // The last session ends: everything local goes, the page starts over.
  a_->script(rule("POST", "/api/logout", 200, json::object(), {"vek_session=; Max-Age=0"}));
  const api::LocalReply last = route("POST", "/api/logout");
  // With no server resting there is no next user to add, and the server's own body goes through as
  // it came.
  EXPECT_EQ(text_of(last.body), "{}");
  EXPECT_TRUE(jar().empty());
  EXPECT_EQ(current_account(), "");
  EXPECT_TRUE(signed_out(text_a(), "anna@example.org"));
  EXPECT_EQ(shell_->cleared, 1);
  EXPECT_TRUE(state_->start_view_server_choice.load());
}

TEST_F(SessionPeerTest, LogoutThatCannotReachTheServerSignsOutLocally) {
  two_servers();
  // The connection is dropped without an answer, so the app cannot know whether B ended the
  // session; it signs out locally and hands over to A all the same.
  b_->script(json{{"method", "POST"}, {"path", "/api/logout"}, {"drop", true}, {"times", 1}});
  EXPECT_EQ(text_of(route("POST", "/api/logout").body), R"({"next":"anna@example.org","ok":true})");
  EXPECT_EQ(current_server(), text_a());

  // A server error is handled like the dropped connection. Nothing rests any more, so "next" is
  // null and the local data is cleared.
  a_->script(json{{"method", "POST"}, {"path", "/api/logout"}, {"status", 500}, {"times", 1}});
  const api::LocalReply reply = route("POST", "/api/logout");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(text_of(reply.body), R"({"next":null,"ok":true})");
  EXPECT_TRUE(jar().empty());
  EXPECT_TRUE(state_->start_view_server_choice.load());
  EXPECT_EQ(shell_->cleared, 1);
}

// Signing out or being revoked without a server to go to leaves no account
// current: the store and the session account both name none, with the
// epoch of the ended session.
TEST_F(SessionPeerTest, LocalSignOutAndRevocationReKeyToNoAccount) {
  auto session_account = [&] { return state_->session_account.with([](const api::SessionAccount& s) { return s; }); };
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  // Each entry scripts the failure it needs and sends the request itself, so the loop below can
  // run the same checks after three different ways of losing the session.
  const Case cases[] = {
      {"logout refused",
       [&] {
         a_->script(json{{"method", "POST"}, {"path", "/api/logout"}, {"status", 500}, {"times", 1}});
         EXPECT_EQ(text_of(route("POST", "/api/logout").body), R"({"next":null,"ok":true})");
       }},
      {"logout not delivered",
       [&] {
         a_->script(json{{"method", "POST"}, {"path", "/api/logout"}, {"drop", true}, {"times", 1}});
         EXPECT_EQ(text_of(route("POST", "/api/logout").body), R"({"next":null,"ok":true})");
       }},
      {"device revoked",
       [&] {
         a_->script(rule("GET", "/api/app/bootstrap", 401, json{{"error", "device_revoked"}}));
         EXPECT_EQ(route("GET", "/api/app/bootstrap").status, 401);
         state_->device_revoked = false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left the server marked as unreachable by its dropped request, and
    // the sign-in that follows needs it reachable.
    gate::mark_reachable(*state_->gate);
    sign_in(*a_, "vek_session=a1", "anna@example.org");
    ASSERT_EQ(current_account(), offline::account_key(text_a(), "anna@example.org"));
    c.end();
    EXPECT_TRUE(jar().empty());
    EXPECT_EQ(current_account(), "");
    EXPECT_EQ(session_account().account_key, "");
    // Both sides are read after the session has ended, so the check fails if the gate's epoch
    // moved on and the stored account kept an earlier one.
    EXPECT_EQ(session_account().session_epoch, state_->gate->session_epoch.load());
  }
}

TEST_F(SessionPeerTest, SwitchAndAccountRemovalFollowTheServer) {
  sign_in(*a_, "vek_session=a1", "anna@example.org");
  a_->script(rule("POST", "/api/session/switch", 200, json::object(), {"vek_session=a2"}));
  ASSERT_EQ(route("POST", "/api/session/switch", R"({"user":"Bert@Example.org"})").status, 200);
  EXPECT_EQ(current_account(), offline::account_key(text_a(), "bert@example.org"));
  // The switch brought a new cookie; the account has to be recorded under the epoch the gate has
  // now, or it would look like one of an earlier session.
  const std::uint64_t epoch =
      state_->session_account.with([](const api::SessionAccount& s) { return s.session_epoch; });
  EXPECT_EQ(epoch, state_->gate->session_epoch.load());

  // The row is Anna's while Bert is current: removing an account acts on the user named in the
  // request, not on the current one.
  queue_outbox_row(offline::account_key(text_a(), "anna@example.org"));
  a_->script(rule("POST", "/api/session/accounts", 200));
  ASSERT_EQ(route("POST", "/api/session/accounts", R"({"user":"anna@example.org"})").status, 200);
  EXPECT_TRUE(signed_out(text_a(), "anna@example.org"));
  EXPECT_TRUE(offline::outbox_counts(*state_->store).empty());

  // An empty user is a switch to nobody: the call succeeds and no account is current afterwards.
  a_->script(rule("POST", "/api/session/switch", 200));
  ASSERT_EQ(route("POST", "/api/session/switch", R"({"user":""})").status, 200);
  EXPECT_EQ(current_account(), "");
}

TEST_F(SessionPeerTest, RevokedDeviceMovesToTheNextServerOrWipes) {
  two_servers();
  offline::put_setting(*state_->store, "device_bound:" + text_b(), "1");
  // Called for its side effect: it leaves a device_key setting for B, which must be gone after the
  // revocation.
  device::device_signing_key(*state_->store, text_b());
  queue_outbox_row(offline::account_key(text_a(), "anna@example.org"));

  // A revocation reported for a session that has since moved changes nothing.
  session::device_revoked_follow_up(*state_, state_->gate->session_epoch.load() - 1);
  // The epoch handed over was one below the gate's, so the report counts as coming from an earlier
  // session and leaves both the flag and the binding alone.
  EXPECT_FALSE(state_->device_revoked.load());
  EXPECT_TRUE(offline::get_setting(*state_->store, "device_bound:" + text_b()));

  // Another path answered 401 on a bound device: the probe finds the device revoked.
  b_->script(rule("GET", "/api/app/bootstrap", 401, json{{"error", "device_revoked"}}));
  // Two rules, because two requests follow: the page's own call gets a plain 401, and the probe it
  // sets off asks the bootstrap, where the server gives the real reason.
  b_->script(rule("GET", "/api/mail", 401, json{{"error", "unauthorized"}}));
  const api::LocalReply reply = route("GET", "/api/mail");
  EXPECT_EQ(reply.status, 401);
  // The page gets the answer to its own request, not the one the probe received.
  EXPECT_EQ(text_of(reply.body), R"({"error":"unauthorized"})");
  EXPECT_TRUE(state_->device_revoked.load());
  EXPECT_FALSE(offline::get_setting(*state_->store, "device_bound:" + text_b()));
  EXPECT_FALSE(offline::get_setting(*state_->store, "device_key:" + text_b()));
  EXPECT_EQ(current_server(), text_a());
  // A was resting and takes over with its old cookie, just as after a logout without a next user.
  EXPECT_EQ(jar(), (gate::CookieJar{{"vek_session", "a1"}}));
  EXPECT_EQ(offline::outbox_counts(*state_->store).size(), 1u);  // A's data stays
  // The answer names B, the server that revoked the device, although A is current by now.
  EXPECT_EQ(text_of(api::answer_revoked(*state_).body),
            util::write_json(json{{"error", "device_revoked"}, {"host", server::server_label(url_b())}}));

  // The only server revokes the device: all local data goes, the host stays.
  a_->script(rule("GET", "/api/app/bootstrap", 401, json{{"error", "device_revoked"}}));
  state_->device_revoked = false;
  const api::LocalReply revoked = route("GET", "/api/app/bootstrap");
  EXPECT_EQ(revoked.status, 401);
  EXPECT_TRUE(jar().empty());
  // Anna's row, which outlived B's revocation, goes now that the last session has ended.
  EXPECT_TRUE(offline::outbox_counts(*state_->store).empty());
  EXPECT_EQ(shell_->cleared, 1);
  EXPECT_EQ(text_of(revoked.body),
            util::write_json(json{{"error", "device_revoked"}, {"host", server::server_label(url_b())}}));
}

TEST_F(SessionPeerTest, AccountListGainsTheExternalAccounts) {
  sign_in(*a_, "vek_session=a1", "anna@example.org");
  const std::string anna = offline::account_key(text_a(), "anna@example.org");
  // Writes the row directly, with the plain text sealed but otherwise unchecked, so that broken
  // records can be planted as well.
  auto add_external = [&](const std::string& id, const std::string& owner, const std::string& plain) {
    const offline::Bytes sealed = vault::seal(bytes(plain));
    offline::locked_connection(*state_->store).with([&](offline::Connection& connection) {
      offline::execute(connection, "insert into ext_accounts(id, sealed, owner) values(?1, ?2, ?3)",
                       {std::string_view(id), std::span<const std::uint8_t>(sealed), std::string_view(owner)});
    });
  };
  // Builds a whole record with the provider's own functions, so the good rows have the form the
  // list expects.
  auto record = [](const std::string& id, const std::string& email) {
    return providers::account::write_account(
        providers::account::build_ext_account(json{{"email", email}, {"imapHost", "imap.web.example"}}, id).value());
  };
  add_external("ext:2", anna, record("ext:2", "zwei@web.example"));
  // The ids are sorted as text: ext:10 comes before ext:2 in the expected list, since "1" sorts
  // before "2", although it was inserted later.
  add_external("ext:10", anna, record("ext:10", "zehn@web.example"));
  // Sealed correctly but not JSON inside. A record like this is left out and does not make the
  // whole list fail.
  add_external("ext:3", anna, "kein JSON");
  add_external("ext:5", anna, R"({"id":"ext:5","email":"halb@web.example"})");  // not a whole record
  // Belongs to another owner, so it must not show up in Anna's list.
  add_external("ext:4", "someone-else", record("ext:4", "fremd@web.example"));

  a_->script(rule("GET", "/api/accounts", 200, json{{"accounts", json::array({json{{"id", "a1"}}})}}));
  const api::LocalReply reply = route("GET", "/api/accounts");
  EXPECT_EQ(
      json::parse(text_of(reply.body)),
      (json{{"accounts",
             json::array({json{{"id", "a1"}}, json{{"external", true}, {"id", "ext:10"}, {"name", "zehn@web.example"}},
                          json{{"external", true}, {"id", "ext:2"}, {"name", "zwei@web.example"}}})}}));
  // The body has grown by the external accounts, so the server's content-length passed on would no
  // longer fit it.
  for (const auto& [name, value] : reply.headers) EXPECT_NE(name, "content-length");
}

// --- session commands ---------------------------------------------------------

TEST_F(SessionPeerTest, ListShowsSessionUsersOnlineAndOffline) {
  EXPECT_EQ(command("session/list"), (json{{"accounts", json::array()},
                                           {"current", bare(text_a())},
                                           {"managed", false},
                                           {"maxServers", 3},
                                           {"offline", false},
                                           {"servers", 0},
                                           {"switchWithOutbox", true}}));
  // Without a session the list is made from local knowledge alone; the server is not asked.
  EXPECT_TRUE(a_->log().empty());

  two_servers();
  queue_outbox_row(offline::account_key(text_b(), "carl@example.net"));
  // The 7 among the others is no user name and has to be skipped: of the three users expected
  // below, Carl and Dora come from this answer and Anna from the resting server.
  b_->script(rule("GET", "/api/session/accounts", 200,
                  json{{"active", "carl@example.net"}, {"others", {"dora@example.net", 7}}}));
  const json listing = command("session/list");
  EXPECT_EQ(listing["servers"], 2);
  EXPECT_EQ(listing["offline"], false);
  // Keyed by user because the order of the entries is not part of this test; the size check below
  // also shows that no unexpected user came in.
  std::map<std::string, json> by_user;
  for (const json& entry : listing["accounts"]) by_user[entry["user"]] = entry;
  ASSERT_EQ(by_user.size(), 3u);
  EXPECT_EQ(by_user["carl@example.net"], (json{{"active", true},
                                               {"host", server::server_label(url_b())},
                                               {"server", bare(text_b())},
                                               {"signedIn", true},
                                               {"user", "carl@example.net"},
                                               {"waiting", 1}}));
  EXPECT_EQ(by_user["dora@example.net"]["signedIn"], true);
  EXPECT_EQ(by_user["dora@example.net"]["active"], false);
  EXPECT_EQ(by_user["anna@example.org"]["signedIn"], true);
  EXPECT_EQ(by_user["anna@example.org"]["active"], false);

  // With the server failing, the answer is marked offline and still lists accounts.
  b_->script(rule("GET", "/api/session/accounts", 503));
  const json offline_listing = command("session/list");
  EXPECT_EQ(offline_listing["offline"], true);
  for (const json& entry : offline_listing["accounts"]) {
    // No answer names the active user this time, so the mark has to come from the app's own record
    // of the current account.
    EXPECT_EQ(entry["active"], entry["user"] == "carl@example.net") << entry;
  }
}

TEST_F(SessionPeerTest, ActivateSwitchesServerOrReturnsOrAsksForSignIn) {
  two_servers();
  const std::string carl = offline::account_key(text_b(), "carl@example.net");
  // This address is neither the current server nor a resting one, so there is no session to
  // activate.
  EXPECT_EQ(command("session/activate", json{{"server", "https://c.example/"}, {"user", "x"}}),
            (json{{"status", "invalid"}}));

  // A rests with Anna still in its session: switched, "ok", Anna current.
  a_->script(rule("POST", "/api/session/switch", 200, json::object(), {"vek_session=a2"}));
  EXPECT_EQ(command("session/activate", json{{"server", text_a()}, {"user", "anna@example.org"}}),
            (json{{"status", "ok"}}));
  EXPECT_EQ(current_server(), text_a());
  EXPECT_EQ(current_account(), offline::account_key(text_a(), "anna@example.org"));
  EXPECT_EQ(logged(*a_, "POST", "/api/session/switch")["body_b64"], "eyJ1c2VyIjoiYW5uYUBleGFtcGxlLm9yZyJ9");
  EXPECT_EQ(state_->switch_counter.load(), 0u);

  // B cannot be reached: back on A with Anna.
  b_->script(json{{"method", "POST"}, {"path", "/api/session/switch"}, {"drop", true}, {"times", 1}});
  // The app had to go to B to ask for the switch. When that fails, it has to return to A with its
  // cookie and account, as if nothing had been tried.
  EXPECT_EQ(command("session/activate", json{{"server", text_b()}, {"user", "carl@example.net"}}),
            (json{{"status", "unreachable"}}));
  EXPECT_EQ(current_server(), text_a());
  EXPECT_EQ(current_account(), offline::account_key(text_a(), "anna@example.org"));
  // An unreachable server keeps its resting session, so activating it can be tried again, as the
  // next step does.
  EXPECT_EQ(resting().count(text_b()), 1u);

  // B's session no longer holds Carl: the page signs in, A is the way back.
  b_->script(rule("POST", "/api/session/switch", 403));
  // The refused switch alone does not say why. The account list names only Dora, which shows that
  // Carl is no longer in the session and has to sign in.
  b_->script(rule("GET", "/api/session/accounts", 200, json{{"active", "dora@example.net"}}));
  EXPECT_EQ(command("session/activate", json{{"server", text_b()}, {"user", "carl@example.net"}}),
            (json{{"status", "signin"}}));
  EXPECT_EQ(current_server(), text_b());
  // A is remembered as the way back, which is also why the query below carries weiteres=1 without
  // an account being added.
  EXPECT_EQ(state_->return_session.with([](const std::optional<std::string>& r) { return r; }), text_a());
  EXPECT_NE(current_account(), carl);

  // The sign-in page's query while a return is pending.
  state_->sign_in_address.with([](std::optional<std::string>& a) { a = "carl@example.net"; });
  // A waiting row is what puts ausgang=1 at the end of the query; the empty account matches the
  // state in which nobody is signed in.
  queue_outbox_row("", true);
  const server::Url login = *server::parse_url(b_->base_url() + "/login?x=1");
  EXPECT_EQ(session::login_page_query(login, "/login", *state_).query,
            "app=1&weiteres=1&login_hint=carl%40example.net&ausgang=1");
  for (const char* other : {"/login/", "/Login"}) {
    // On the exact path the page's x=1 is replaced by the app's query; on these it stays and
    // nothing is added.
    EXPECT_EQ(session::login_page_query(login, other, *state_).query, "x=1");
  }
}

TEST_F(SessionPeerTest, SignOutOfARestingServer) {
  two_servers();
  // B is the current server, and this command only takes servers that are resting.
  EXPECT_EQ(command("session/signout", json{{"server", text_b()}, {"user", "carl@example.net"}}),
            (json{{"status", "invalid"}}));

  // A's session holds Anna and Eva; Eva is signed out of it.
  const std::string eva = offline::account_key(text_a(), "eva@example.org");
  // Eva becomes a known login of A without a sign-in, so there is an entry that can turn into a
  // signed-out one.
  offline::remember_account(*state_->store, text_a(), "eva@example.org");
  a_->script(
      rule("GET", "/api/session/accounts", 200, json{{"active", "anna@example.org"}, {"others", {"eva@example.org"}}}));
  a_->script(rule("POST", "/api/session/accounts", 200));
  EXPECT_EQ(command("session/signout", json{{"server", text_a()}, {"user", "eva@example.org"}}),
            (json{{"status", "ok"}}));
  const json removal = logged(*a_, "POST", "/api/session/accounts");
  EXPECT_EQ(test_support::base64_decode(removal["body_b64"].get<std::string>()), R"({"user":"eva@example.org"})");
  EXPECT_TRUE(signed_out(text_a(), "eva@example.org"));
  // Anna is still in that session, so removing Eva must not end it.
  EXPECT_EQ(resting().count(text_a()), 1u);

  // A's session has ended meanwhile, but Anna's mail waits: kept.
  queue_outbox_row(offline::account_key(text_a(), "anna@example.org"));
  a_->script(rule("GET", "/api/session/accounts", 401));
  // Eva is named, yet the waiting mail is Anna's: an ended session concerns all logins of that
  // server, so mail of any of them holds it back.
  EXPECT_EQ(command("session/signout", json{{"server", text_a()}, {"user", "eva@example.org"}}),
            (json{{"status", "outbox"}}));
  EXPECT_EQ(resting().count(text_a()), 1u);

  // Without waiting mail the ended session and A's logins are forgotten.
  offline::locked_connection(*state_->store).with([](offline::Connection& c) {
    offline::execute(c, "delete from outbox");
  });
  // The earlier 401 rule was used up by the refused attempt, so it has to be scripted again.
  a_->script(rule("GET", "/api/session/accounts", 401));
  EXPECT_EQ(command("session/signout", json{{"server", text_a()}, {"user", "anna@example.org"}}),
            (json{{"status", "ok"}}));
  EXPECT_TRUE(resting().empty());
  EXPECT_TRUE(signed_out(text_a(), "anna@example.org"));
  // After the sign-out A no longer rests, so the same request is refused like one for an unknown
  // server.
  EXPECT_EQ(command("session/signout", json{{"server", text_a()}, {"user", "anna@example.org"}}),
            (json{{"status", "invalid"}}));
}

TEST_F(SessionPeerTest, ForgetIsRefusedWhileMailWaits) {
  sign_in(*a_, "vek_session=a1", "anna@example.org");
  const std::string anna = offline::account_key(text_a(), "anna@example.org");
  queue_outbox_row(anna);
  // The server is given without its trailing slash, the form in which the session list reports it,
  // and has to be matched to the stored login all the same.
  const json body{{"server", bare(text_a())}, {"user", "anna@example.org"}};
  EXPECT_EQ(command("session/forget", body), (json{{"ok", false}, {"status", "outbox"}}));
  // A refusal changes nothing: the login is still known and its row still waits.
  EXPECT_EQ(logins().size(), 1u);
  EXPECT_EQ(offline::outbox_counts(*state_->store).at(anna), 1);

  offline::locked_connection(*state_->store).with([](offline::Connection& c) {
    offline::execute(c, "delete from outbox");
  });
  EXPECT_EQ(command("session/forget", body), (json{{"ok", true}}));
  EXPECT_TRUE(logins().empty());
  // A login that is not known, here one without a server, counts as forgotten already.
  EXPECT_EQ(command("session/forget", json{{"user", "x"}}), (json{{"ok", true}}));
}

TEST_F(SessionPeerTest, AddPreparesAFurtherSignIn) {
  sign_in(*a_, "vek_session=a1", "anna@example.org");
  // The blanks around the address are cut off before it is kept as the hint for the sign-in page.
  EXPECT_EQ(command("session/add", json{{"email", "  bert@example.org "}}), (json{{"status", "ok"}}));
  EXPECT_TRUE(state_->adding_account.load());
  EXPECT_EQ(state_->sign_in_address.with([](const std::optional<std::string>& a) { return a; }), "bert@example.org");

  // All three further-account cookies in the session: full.
  a_->script(rule("POST", "/api/login", 200, json::object(), {"vek_more_0=1", "vek_more_1=1", "vek_more_2=1"}));
  ASSERT_EQ(route("POST", "/api/login").status, 200);
  // The limit is read from the session cookies, so the answer is "full" before any sign-in page
  // opens.
  EXPECT_EQ(command("session/add"), (json{{"status", "full"}}));

  // To B: A becomes the way back; B has no session yet.
  EXPECT_EQ(command("session/add", json{{"server", b_->base_url()}}), (json{{"status", "ok"}}));
  EXPECT_EQ(current_server(), text_b());
  // The flag from the first call is taken back: with no session on B yet, this is a first sign-in
  // there and not a further account.
  EXPECT_FALSE(state_->adding_account.load());
  EXPECT_EQ(state_->return_session.with([](const std::optional<std::string>& r) { return r; }), text_a());
  // This request named no address, so Bert's hint from the earlier call must not linger on the new
  // server's sign-in page.
  EXPECT_FALSE(state_->sign_in_address.with([](const std::optional<std::string>& a) { return a; }));

  // A third server while A and C rest besides current B: too many.
  sign_in(*b_, "vek_session=b1", "carl@example.net");
  // C is written straight into the resting sessions. With A resting and B current that makes
  // three, the maxServers value the session list reports, so D would be a fourth.
  state_->gate->resting.with([](gate::RestingSessions& r) { r["https://c.example/"] = {{"vek_session", "c1"}}; });
  EXPECT_EQ(command("session/add", json{{"server", "https://d.example"}}), (json{{"status", "servers"}}));
  EXPECT_EQ(current_server(), text_b());
}

// --- server commands ----------------------------------------------------------

TEST_F(SessionPeerTest, ServerStateAndUseWithOutboxConfirmation) {
  sign_in(*a_, "vek_session=a1", "anna@example.org");
  const json state = command("server");
  EXPECT_EQ(state, (json{{"configured", true},
                         {"host", server::server_label(url_a())},
                         {"local", false},
                         {"localMailboxes", 0},
                         {"localOffered", false},
                         {"managed", false},
                         {"productLink", true},
                         {"server", text_a()}}));

  offline::put_setting(*state_->store, "push_sent:" + text_a(), "1");
  queue_outbox_row(offline::account_key(text_a(), "anna@example.org"));
  // This second row is not marked as being sent, so the answer below asks about one mail and not
  // two.
  queue_outbox_row(offline::account_key(text_a(), "anna@example.org"), false);
  EXPECT_EQ(command("server/use", json{{"server", b_->base_url()}}), (json{{"count", 1}, {"status", "outbox"}}));
  EXPECT_EQ(current_server(), text_a());
  // Push on A is withdrawn before the question about waiting mail is put, so this already holds
  // after the refused call, with A still current.
  EXPECT_EQ(logged(*a_, "DELETE", "/api/app/push")["method"], "DELETE");
  EXPECT_FALSE(offline::get_setting(*state_->store, "push_sent:" + text_a()));

  // The same request with the confirmation goes through and discards the waiting mail, which is
  // what the count in the first answer warned of.
  EXPECT_EQ(command("server/use", json{{"server", b_->base_url()}, {"confirmOutbox", true}, {"email", "x@y.de"}}),
            (json{{"status", "ok"}}));
  EXPECT_EQ(current_server(), text_b());
  EXPECT_TRUE(jar().empty());
  // Unlike a switch between signed-in servers, this leaves no session of A resting.
  EXPECT_TRUE(resting().empty());
  EXPECT_TRUE(offline::outbox_counts(*state_->store).empty());
  EXPECT_EQ(offline::get_setting(*state_->store, "server"), text_b());
  EXPECT_EQ(shell_->titles.back(), server::server_label(url_b()));
  EXPECT_EQ(state_->sign_in_address.with([](const std::optional<std::string>& a) { return a; }), "x@y.de");

  EXPECT_EQ(command("server/use", json{{"server", b_->base_url()}}), (json{{"status", "ok"}}));
  // Naming the same server again is accepted, and without an address in the request the earlier
  // hint is cleared.
  EXPECT_FALSE(state_->sign_in_address.with([](const std::optional<std::string>& a) { return a; }));
  // A server address has to be HTTPS; plain HTTP is refused as invalid.
  EXPECT_EQ(command("server/use", json{{"server", "http://b.example"}}), (json{{"status", "invalid"}}));
  EXPECT_EQ(
      command("server/check", json{{"server", a_->base_url()}}),
      (json{{"cloud", false}, {"host", server::server_label(url_a())}, {"server", text_a()}, {"status", "found"}}));

  policy::Policy fixed;
  fixed.server_url = text_a();
  make_state(fixed);
  // With a server fixed by policy, these four answer "managed" although the request holds a
  // well-formed server and address.
  for (const char* name : {"server/use", "server/check", "server/find", "session/add"}) {
    EXPECT_EQ(command(name, json{{"server", "https://z.example"}, {"email", "a@z.example"}}),
              (json{{"status", "managed"}}))
        << name;
  }
  EXPECT_EQ(command("server")["managed"], true);
}

TEST_F(SessionPeerTest, FindAsksTheDiscoveryThenTheDomainsOwnServer) {
  // The central lookup on A; the domain's autodiscovery answered by B.
  const session::DiscoveryPlaces places{url_a(), [](std::string_view) {
                                          return std::vector<server::Url>{*server::parse_url(
                                              b_->base_url() + "/autodiscover/autodiscover.json?Protocol=quelmarmail")};
                                        }};
  // Calls the command function directly, because the places to ask are a parameter of it; the
  // dispatcher takes only the request. The places send the central lookup to A and any domain's
  // own lookup to B.
  auto find = [&](const json& body) {
    const std::string text = body.dump();
    return json::parse(text_of(commands::find_server(*state_, bytes(text), places).body));
  };
  // Without an @ there is no domain to look up, so the request ends before either server is asked.
  EXPECT_EQ(find(json{{"email", "ohne-at"}}), (json{{"status", "invalid"}}));

  a_->script(rule("GET", "/api/app/discover", 200, json{{"found", true}}));
  EXPECT_EQ(find(json{{"email", "anna@example.org"}}), server::found_server_json(server::default_server()));
  // Only the domain is sent to the central lookup; the part before the @ stays on the device.
  EXPECT_EQ(logged(*a_, "GET", "/api/app/discover")["path"], "/api/app/discover?domain=example.org");

  // Rate limited, and the domain's own server answers with another protocol.
  a_->script(rule("GET", "/api/app/discover", 429));
  // The protocol has to match as a whole: a name that merely begins with the right one, like this
  // one ending in 2, is not accepted.
  b_->script(
      rule("GET", "/autodiscover/autodiscover.json", 200, json{{"Protocol", "vadirerozav2"}, {"Url", b_->base_url()}}));
  // The reason comes from the central lookup, whose 429 is still reported after the domain's own
  // server gave nothing usable.
  EXPECT_EQ(find(json{{"email", "anna@example.org"}}), (json{{"reason", "throttled"}, {"status", "none"}}));

  // The domain's own server names B (protocol letters in any case).
  a_->script(rule("GET", "/api/app/discover", 200, json{{"found", false}}));
  // The central lookup knew no server this time, so the address comes from the domain's own
  // answer, where capitals in the protocol name make no difference.
  b_->script(
      rule("GET", "/autodiscover/autodiscover.json", 200, json{{"Protocol", "VadirerOzav"}, {"Url", b_->base_url()}}));
  EXPECT_EQ(
      find(json{{"email", "anna@example.org"}}),
      (json{{"cloud", false}, {"host", server::server_label(url_b())}, {"server", text_b()}, {"status", "found"}}));

  a_->script(rule("GET", "/api/app/discover", 500));
  b_->script(rule("GET", "/autodiscover/autodiscover.json", 404));
  // The 500 from the central lookup gives "unreachable", where the 429 above gave "throttled".
  EXPECT_EQ(find(json{{"email", "anna@example.org"}}), (json{{"reason", "unreachable"}, {"status", "none"}}));
}

}  // namespace

TEST_F(SessionPeerTest, DeviceOnlyModeNeedsItsMailboxesAndNoSession) {
  // No mailbox is stored on the device yet, so there is nothing the mode could show.
  EXPECT_EQ(command("local/use"), (json{{"status", "none"}}));
  // A server session keeps the mode off (signing in moves device-only
  // mailboxes to the account, so this one is stored afterwards).
  sign_in(*a_, "vek_session=a1", "anna@example.org");
  const offline::Bytes sealed = vault::seal(bytes(R"({"id":"ext:1","email":"eins@web.example"})"));
  offline::locked_connection(*state_->store).with([&](offline::Connection& connection) {
    // The owner is the device-only account and not Anna's key; that is what makes this mailbox
    // count for the mode.
    offline::execute(connection, "insert into ext_accounts(id, sealed, owner) values('ext:1', ?1, ?2)",
                     {std::span<const std::uint8_t>(sealed), offline::local_account});
  });

  EXPECT_EQ(command("local/use"), (json{{"status", "unavailable"}}));
  EXPECT_FALSE(offline::is_local_mode(*state_->store));

  // The new state opens the same store, so the mailbox is still there, while Anna's session is no
  // longer current.
  make_state(policy::Policy{});
  EXPECT_EQ(command("local/use"), (json{{"status", "ok"}}));
  EXPECT_TRUE(offline::is_local_mode(*state_->store));
  // The mode has an account of its own, so stored data is keyed to that and not to a server login.
  EXPECT_EQ(offline::current_account(*state_->store), offline::local_account);
  // Inside the mode it stays ok.
  EXPECT_EQ(command("local/use"), (json{{"status", "ok"}}));
}
