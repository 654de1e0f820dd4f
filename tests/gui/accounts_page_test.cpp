// The accounts page in the real program: two accounts on two HTTPS
// stand-ins are listed with their servers, and choosing the resting one
// switches the program to it and opens its mail view.
#include "page_helpers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

class AccountsPageGuiTest : public gui_test::TwoStandInAppTest {
 protected:
  // The window shows A's sign-in page when a further account signs in there.
  static void SetUpTestSuite() { start("accounts", WindowShows::pages_of_a); }
};

TEST_F(AccountsPageGuiTest, ListsBothServersAndSwitchesToTheRestingAccount) {
  gui_test::WebDriver& page = *driver_;
  ASSERT_TRUE(gui_test::use_german(page));
  ASSERT_TRUE(gui_test::page_rendered(page));
  sign_in(*a_, "vek_session=a1", "anna@example.org");
  ASSERT_EQ(command("session/add", json{{"server", b_->base_url()}, {"email", "carl@example.net"}}), (json{{"status", "ok"}}));
  sign_in(*b_, "vek_session=b1", "carl@example.net");
  a_->script(gui_test::json_rule("GET", "/api/app/bootstrap", 200, json{{"user", "anna@example.org"}}, "", false));
  b_->script(gui_test::json_rule("GET", "/api/session/accounts", 200, json{{"active", "carl@example.net"}}, "", false));

  gui_test::route_to(page, "/konten");
  ASSERT_TRUE(gui_test::wait_for_element(page, "[data-qm-account='anna@example.org']"));
  const json listed = page.execute(R"JS(
    return [...document.querySelectorAll('[data-qm-account]')].map((e) =>
      [e.dataset.qmAccount, e.querySelector('[data-qm-account-state]').textContent]);
  )JS");
  const std::string a_host = a_->base_url().substr(std::string("https://").size());
  const std::string b_host = b_->base_url().substr(std::string("https://").size());
  EXPECT_EQ(listed, json::array({json::array({"carl@example.net", "Angemeldet · " + b_host}),
                                 json::array({"anna@example.org", "Angemeldet · " + a_host})}))
      << listed.dump();
  EXPECT_NE(page.execute("return localStorage.getItem('vek_known_accounts')").get<std::string>().find("anna@example.org"),
            std::string::npos);

  // Choosing Anna moves the program back to A with A's resting session.
  a_->script(gui_test::json_rule("POST", "/api/session/switch", 200, json::object()));
  ASSERT_TRUE(gui_test::click(page, "[data-qm-account='anna@example.org'] [data-qm-account-choose]"));
  ASSERT_TRUE(page.wait_for("return location.pathname === '/mail' && !!document.querySelector('[data-qm-app-shell]')", 20000))
      << gui_test::text_of(page, "[data-qm-accounts-error]");
  EXPECT_EQ(gui_test::logged_cookie(*a_, "POST", "/api/session/switch"), "vek_session=a1");
  EXPECT_EQ(command("server")["server"], a_->base_url() + "/");
  EXPECT_EQ(gui_test::page_call(page, "GET", "/api/app/bootstrap")["body"]["user"], "anna@example.org");
}

TEST_F(AccountsPageGuiTest, AFurtherAccountOfTheSameDomainSignsInOnItsServer) {
  gui_test::WebDriver& page = *driver_;
  ASSERT_TRUE(gui_test::use_german(page));
  a_->script(gui_test::json_rule("GET", "/api/session/accounts", 200, json{{"active", "anna@example.org"}}, "", false));
  gui_test::route_to(page, "/konten");
  ASSERT_TRUE(gui_test::wait_for_element(page, "[data-qm-use-other]"));
  ASSERT_TRUE(gui_test::click(page, "[data-qm-use-other]"));
  ASSERT_TRUE(gui_test::wait_for_element(page, "#qm-accounts-email"));
  ASSERT_TRUE(gui_test::type_into(page, "#qm-accounts-email", "bert@example.org"));
  ASSERT_TRUE(gui_test::submit_form(page, "#qm-accounts-email"));

  // No server is found for the address; Anna's server serves the same domain.
  ASSERT_TRUE(page.wait_for("return document.readyState === 'complete' && location.href.startsWith(" +
                                json(a_->base_url() + "/login?").dump() + ")",
                            60000))
      << page.url() << " " << gui_test::text_of(page, "[data-qm-accounts-error]");
  const std::string url = page.url();
  EXPECT_NE(url.find("weiteres=1"), std::string::npos) << url;
  EXPECT_NE(url.find("login_hint=bert%40example.org"), std::string::npos) << url;
  page.execute(R"JS(
    document.getElementById('password').value = 'geheim';
    document.getElementById('submit').click();
  )JS");
  ASSERT_TRUE(page.wait_for("return location.href === 'quelmar://localhost/mail'", 20000)) << page.url();
  EXPECT_EQ(command("server")["server"], a_->base_url() + "/");
}

}  // namespace
