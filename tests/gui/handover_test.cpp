// Signing in on the server's own pages inside the real program's window,
// against the stand-in server (through its sign-in form, ending on "/mail",
// and its set-up form, ending on "/"): the session leaves the web view for
// the gateway's saved jar, the device registers with a proof, and the window
// returns to the mail view.
#include "gate/gate.hpp"
#include "gate/persist.hpp"
#include "tests/device/verify_dpop.hpp"
#include "tests/support/command.hpp"
#include "page_helpers.hpp"
#include "pages/app_shell.hpp"
#include "pages/server_sign_in.hpp"
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

namespace server_sign_in = gui_test::server_sign_in;
constexpr const char* mail_view = "quelmar://localhost/mail";

// 100 characters, some of them two bytes long: the registration sends 80.
const std::string computer_name = [] {
  std::string name;
  for (int i = 0; i < 10; ++i) name += "B\xC3\xBCro-PC-" + std::to_string(i) + "_";
  return name;
}();
const std::string sent_name = [] {
  std::string name;
  for (int i = 0; i < 8; ++i) name += "B\xC3\xBCro-PC-" + std::to_string(i) + "_";
  return name;
}();

fs::path data_folder() { return fs::path(std::getenv("XDG_DATA_HOME")) / "com.quelmar.mail"; }

// Each case starts the program itself.
class HandoverTest : public gui_test::StandInAppTest {
 protected:
  static void SetUpTestSuite() {
    ::setenv("COMPUTERNAME", computer_name.c_str(), 1);
    start_server();
  }

  void SetUp() override {
    // Each case starts signed out and unbound.
    server_->reset();
    fs::remove(data_folder() / "sitzung.bin");
    test_support::sqlite_cli(database(), "delete from settings where key like 'device_bound%'");
  }
  void TearDown() override {
    driver_.reset();
    gui_test::program_ended();
  }

  static std::string database() { return (data_folder() / "offline.db").string(); }
  static std::string server_text() { return server_->base_url() + "/"; }

  // Starts the program while the server refuses the session, so that the
  // page leads the window to the server's sign-in form; then the server
  // answers normally again.
  void start_at_sign_in() {
    server_->script(json::array({{{"method", "GET"},
                                  {"path", "/api/app/bootstrap"},
                                  {"status", 401},
                                  {"body", R"({"error":"unauthorized"})"}}}));
    driver_ = std::make_unique<gui_test::WebDriver>();
    // The web view trusts the stand-in's certificate as a browser would a
    // server's; the program's own requests trust its CA through SSL_CERT_FILE.
    driver_->start_app_trusting(gui_test::app_binary(), "127.0.0.1", (server_->state_dir() / "server.pem").string());
    const std::string at_login = "return location.href.startsWith(" + json(server_->url("/login")).dump() + ") && " +
                                 gui_test::exists_js(server_sign_in::submit);
    ASSERT_TRUE(driver_->wait_for(at_login, 30000))
        << driver_->url() << driver_->execute("return document.documentElement.outerHTML").dump()
        << server_->log().dump();
    server_->reset();
  }

  void sign_in(const std::string& user) {
    server_sign_in::sign_in_as(*driver_, user);
    ASSERT_TRUE(driver_->wait_for("return location.href === '" + std::string(mail_view) + "' && " +
                                      gui_test::exists_js(gui_test::app_shell::shell),
                                  30000))
        << driver_->url();
  }

  // The token the stand-in handed to the user at sign-in.
  static std::string token_of(const std::string& user) {
    test_support::HttpRequest request;
    request.url = "/__stand_in/sessions";
    const json sessions = json::parse(server_->request(std::move(request)).body);
    for (auto entry = sessions.begin(); entry != sessions.end(); ++entry) {
      if (entry.value() == user) return entry.key();
    }
    return {};
  }

  static json requests(const std::string& method, const std::string& path) {
    json found = json::array();
    for (const auto& entry : server_->log()) {
      const std::string logged = entry["path"];
      if (entry["method"] == method && logged.substr(0, logged.find('?')) == path) found.push_back(entry);
    }
    return found;
  }

  // The saved session, read as the program reads it at start.
  static std::optional<gate::SavedSession> saved_session() {
    return gate::read_saved_session(data_folder() / "sitzung.bin");
  }

  // Shows the server's sign-in page in the window again: the web view then
  // sends no cookie to the server and holds none for it.
  void expect_no_server_cookie_in_the_web_view() {
    server_->reset();
    driver_->navigate(server_->url("/login"));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, server_sign_in::submit, 20000)) << driver_->url();
    EXPECT_EQ(driver_->cookies(), json::array());
    const json pages = requests("GET", "/login");
    ASSERT_EQ(pages.size(), 1u) << server_->log().dump();
    EXPECT_EQ(gui_test::logged_header(pages[0], "Cookie"), std::nullopt);
  }
};

TEST_F(HandoverTest, SignInMovesTheSessionToTheGatewayAndRegistersTheDevice) {
  start_at_sign_in();
  const std::int64_t now = util::unix_now();
  sign_in("anna@example.org");
  const std::string token = token_of("anna@example.org");
  ASSERT_FALSE(token.empty());

  // The gateway's jar, as saved.
  const auto saved = saved_session();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->server, server_text());
  EXPECT_EQ(saved->cookies, (gate::CookieMap{{"vek_session", token}}));

  // The registration: one POST with a valid proof, the session and the body.
  const json registrations = requests("POST", "/api/app/session");
  ASSERT_EQ(registrations.size(), 1u) << server_->log().dump();
  const json& posted = registrations[0];
  EXPECT_EQ(test_support::base64_decode(posted["body_b64"].get<std::string>()),
            json({{"name", sent_name}, {"platform", "linux"}}).dump());
  EXPECT_EQ(gui_test::logged_header(posted, "Content-Type"), "application/json");
  EXPECT_EQ(gui_test::logged_header(posted, "Cookie"), "vek_session=" + token);
  EXPECT_EQ(gui_test::logged_header(posted, "X-Quelmar-Client"), gate::client_value);
  const auto proof = gui_test::logged_header(posted, "DPoP");
  ASSERT_TRUE(proof.has_value());
  // The mail view's bootstrap goes out with the session and a proof as well.
  const json bootstraps = requests("GET", "/api/app/bootstrap");
  ASSERT_FALSE(bootstraps.empty());
  EXPECT_EQ(gui_test::logged_header(bootstraps.back(), "Cookie"), "vek_session=" + token);
  const auto bootstrap_proof = gui_test::logged_header(bootstraps.back(), "DPoP");
  ASSERT_TRUE(bootstrap_proof.has_value());
  const json items = json::array(
      {{{"proof", *proof}, {"method", "POST"}, {"url", server_->url("/api/app/session")}, {"now", now}, {"skew", 120}},
       {{"proof", *bootstrap_proof},
        {"method", "GET"},
        {"url", server_->url("/api/app/bootstrap")},
        {"now", now},
        {"skew", 120}}});
  EXPECT_EQ(test_support::verify_dpop_proofs(items), json::array({"ok", "ok"}));

  EXPECT_EQ(test_support::sqlite_cli(database(),
                                     "select value from settings where key = 'device_bound:" + server_text() + "'"),
            "1");
  EXPECT_EQ(driver_->url(), mail_view);
  expect_no_server_cookie_in_the_web_view();
}

TEST_F(HandoverTest, AnEarlierSessionOfTheWebViewComesAlongUnderItsSpareName) {
  start_at_sign_in();
  // This time through the account set-up page, which ends on the server's "/".
  driver_->execute("document.querySelector('a[href=\"/einrichten\"]').click()");
  ASSERT_TRUE(driver_->wait_for(
      "return location.pathname === '/einrichten' && " + gui_test::exists_js(server_sign_in::submit), 20000))
      << driver_->url();
  // The web view already holds a session of this server: the server keeps it
  // as a further account of the new session.
  driver_->execute("document.cookie = 'vek_session=frueher; path=/; secure'");
  const json held = driver_->cookies();
  ASSERT_EQ(held.size(), 1u) << held.dump();
  EXPECT_EQ(held[0]["name"], "vek_session");
  EXPECT_EQ(held[0]["value"], "frueher");
  sign_in("bert@example.org");
  const std::string token = token_of("bert@example.org");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(requests("POST", "/einrichten").size(), 1u);

  const auto saved = saved_session();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->cookies, (gate::CookieMap{{"vek_more_0", "frueher"}, {"vek_session", token}}));
  const json registrations = requests("POST", "/api/app/session");
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(gui_test::logged_header(registrations[0], "Cookie"), "vek_more_0=frueher; vek_session=" + token);
  EXPECT_EQ(test_support::sqlite_cli(database(),
                                     "select count(*) from settings where key = 'device_bound:" + server_text() + "'"),
            "1");
  expect_no_server_cookie_in_the_web_view();
}

}  // namespace
