// Switching accounts from the page's side in the real program: the page's
// own fetch calls to the local commands and the router move the session
// between two HTTPS stand-ins (their test CAs trusted through SSL_CERT_FILE).
#include "page_helpers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using nlohmann::json;

class SessionGuiTest : public gui_test::TwoStandInAppTest {
 protected:
  static void SetUpTestSuite() { start("session", WindowShows::own_page_only); }

  static json page_call(const std::string& method, const std::string& path, const json& body = nullptr) {
    return gui_test::page_call(*driver_, method, path, body);
  }
};

TEST_F(SessionGuiTest, ThePageAddsASecondServerSwitchesBackAndSignsOut) {
  ASSERT_TRUE(gui_test::page_rendered(*driver_));
  const std::string a_text = a_->base_url() + "/";
  const std::string b_text = b_->base_url() + "/";
  sign_in(*a_, "vek_session=a1", "anna@example.org");

  // A further account on B: the program moves to B, A rests.
  EXPECT_EQ(command("session/add", json{{"server", b_->base_url()}, {"email", "carl@example.net"}}),
            (json{{"status", "ok"}}));
  EXPECT_EQ(command("server")["server"], b_text);
  sign_in(*b_, "vek_session=b1", "carl@example.net");

  b_->script(gui_test::json_rule("GET", "/api/session/accounts", 200, json{{"active", "carl@example.net"}}, "", false));
  const json listing = command("session/list");
  EXPECT_EQ(listing["servers"], 2) << listing.dump();
  EXPECT_EQ(listing["current"], b_->base_url());
  std::map<std::string, json> by_user;
  for (const json& entry : listing["accounts"]) by_user[entry["user"]] = entry;
  EXPECT_EQ(by_user["carl@example.net"]["active"], true) << listing.dump();
  EXPECT_EQ(by_user["anna@example.org"]["signedIn"], true) << listing.dump();
  EXPECT_EQ(by_user["anna@example.org"]["server"], a_->base_url());

  // Back to Anna on A with A's resting session.
  a_->script(gui_test::json_rule("POST", "/api/session/switch", 200, json::object()));
  EXPECT_EQ(command("session/activate", json{{"server", a_text}, {"user", "anna@example.org"}}),
            (json{{"status", "ok"}}));
  EXPECT_EQ(gui_test::logged_cookie(*a_, "POST", "/api/session/switch"), "vek_session=a1");
  EXPECT_EQ(command("server")["server"], a_text);
  EXPECT_EQ(page_call("GET", "/api/app/bootstrap")["body"]["user"], "anna@example.org");

  // Anna signs out: B takes over with Carl.
  a_->script(gui_test::json_rule("POST", "/api/logout", 200, json::object(), "vek_session=; Max-Age=0"));
  const json logout = page_call("POST", "/api/logout");
  EXPECT_EQ(logout["status"], 200);
  EXPECT_EQ(logout["body"], (json{{"next", "carl@example.net"}, {"ok", true}})) << logout.dump();
  EXPECT_EQ(command("server")["server"], b_text);
  EXPECT_EQ(page_call("GET", "/api/app/bootstrap")["body"]["user"], "carl@example.net");
  EXPECT_EQ(gui_test::logged_cookie(*b_, "GET", "/api/app/bootstrap"), "vek_session=b1");
}

}  // namespace
