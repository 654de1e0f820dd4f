// Switching accounts from the page's side in the real program: the page's
// own fetch calls to the local commands and the router move the session
// between two HTTPS stand-ins (their test CAs trusted through SSL_CERT_FILE).
#include "page_helpers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json rule(const char* method, const char* path, int status, const json& body, const std::string& cookie = "",
          bool once = true) {
  json headers = json::array({json::array({"Content-Type", "application/json"})});
  if (!cookie.empty()) headers.push_back(json::array({"Set-Cookie", cookie + "; Secure; HttpOnly"}));
  json made{{"method", method}, {"path", path}, {"status", status}, {"headers", headers}, {"body", body.dump()}};
  if (once) made["times"] = 1;
  return made;
}

std::optional<std::string> logged_cookie(test_support::StandIn& server, const std::string& method,
                                         const std::string& path) {
  std::optional<std::string> cookie;
  for (const json& entry : server.log()) {
    if (entry["method"] != method || entry["path"] != path) continue;
    cookie = "";
    for (const json& header : entry["headers"]) {
      if (header[0] == "Cookie") cookie = header[1].get<std::string>();
    }
  }
  return cookie;
}

class SessionGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = std::make_unique<test_support::StandIn>();
    b_ = std::make_unique<test_support::StandIn>();
    bundle_ = gui_test::trust_both(*a_, *b_, "session");
    gui_test::seed_server_setting(a_->base_url());
    driver_ = std::make_unique<gui_test::WebDriver>();
    driver_->start_app(gui_test::app_binary());
  }
  static void TearDownTestSuite() {
    driver_.reset();
    a_.reset();
    b_.reset();
    fs::remove(bundle_);
  }

  static json page_call(const std::string& method, const std::string& path, const json& body = nullptr) {
    return gui_test::page_call(*driver_, method, path, body);
  }
  static json command(const std::string& name, const json& body = json::object()) {
    const json reply = page_call("POST", "/app/" + name, body);
    EXPECT_EQ(reply["status"], 200) << name << " " << reply.dump();
    return reply["body"];
  }
  // Signs in on the current server's stand-in as the page would after its
  // sign-in page: the login sets the session cookie, the bootstrap names the user.
  static void sign_in(test_support::StandIn& server, const std::string& cookie, const std::string& user) {
    server.script(rule("POST", "/api/login", 200, json::object(), cookie));
    server.script(rule("GET", "/api/app/bootstrap", 200, json{{"user", user}}, "", false));
    ASSERT_EQ(page_call("POST", "/api/login")["status"], 200);
    const json bootstrap = page_call("GET", "/api/app/bootstrap");
    ASSERT_EQ(bootstrap["status"], 200) << bootstrap.dump();
    ASSERT_EQ(bootstrap["body"]["user"], user);
  }

  static inline std::unique_ptr<test_support::StandIn> a_;
  static inline std::unique_ptr<test_support::StandIn> b_;
  static inline std::unique_ptr<gui_test::WebDriver> driver_;
  static inline fs::path bundle_;
};

TEST_F(SessionGuiTest, ThePageAddsASecondServerSwitchesBackAndSignsOut) {
  ASSERT_TRUE(driver_->wait_for(
      "const root = document.getElementById('root'); return !!root && root.childElementCount > 0", 15000));
  const std::string a_text = a_->base_url() + "/";
  const std::string b_text = b_->base_url() + "/";
  sign_in(*a_, "vek_session=a1", "anna@example.org");

  // A further account on B: the program moves to B, A rests.
  EXPECT_EQ(command("session/add", json{{"server", b_->base_url()}, {"email", "carl@example.net"}}),
            (json{{"status", "ok"}}));
  EXPECT_EQ(command("server")["server"], b_text);
  sign_in(*b_, "vek_session=b1", "carl@example.net");

  b_->script(rule("GET", "/api/session/accounts", 200, json{{"active", "carl@example.net"}}, "", false));
  const json listing = command("session/list");
  EXPECT_EQ(listing["servers"], 2) << listing.dump();
  EXPECT_EQ(listing["current"], b_->base_url());
  std::map<std::string, json> by_user;
  for (const json& entry : listing["accounts"]) by_user[entry["user"]] = entry;
  EXPECT_EQ(by_user["carl@example.net"]["active"], true) << listing.dump();
  EXPECT_EQ(by_user["anna@example.org"]["signedIn"], true) << listing.dump();
  EXPECT_EQ(by_user["anna@example.org"]["server"], a_->base_url());

  // Back to Anna on A with A's resting session.
  a_->script(rule("POST", "/api/session/switch", 200, json::object()));
  EXPECT_EQ(command("session/activate", json{{"server", a_text}, {"user", "anna@example.org"}}),
            (json{{"status", "ok"}}));
  EXPECT_EQ(logged_cookie(*a_, "POST", "/api/session/switch"), "vek_session=a1");
  EXPECT_EQ(command("server")["server"], a_text);
  EXPECT_EQ(page_call("GET", "/api/app/bootstrap")["body"]["user"], "anna@example.org");

  // Anna signs out: B takes over with Carl.
  a_->script(rule("POST", "/api/logout", 200, json::object(), "vek_session=; Max-Age=0"));
  const json logout = page_call("POST", "/api/logout");
  EXPECT_EQ(logout["status"], 200);
  EXPECT_EQ(logout["body"], (json{{"next", "carl@example.net"}, {"ok", true}})) << logout.dump();
  EXPECT_EQ(command("server")["server"], b_text);
  EXPECT_EQ(page_call("GET", "/api/app/bootstrap")["body"]["user"], "carl@example.net");
  EXPECT_EQ(logged_cookie(*b_, "GET", "/api/app/bootstrap"), "vek_session=b1");
}

}  // namespace
