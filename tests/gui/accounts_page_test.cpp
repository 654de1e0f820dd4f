// The accounts page in the real program: two accounts on two HTTPS
// stand-ins are listed with their servers, and choosing the resting one
// switches the program to it and opens its mail view.
#include "page_helpers.hpp"
#include "pages/accounts_page.hpp"
#include "pages/app_shell.hpp"
#include "pages/server_sign_in.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
namespace accounts_page = gui_test::accounts_page;
namespace server_sign_in = gui_test::server_sign_in;

// Both tests share the one program started here, so accounts, page storage and the chosen server
// carry over from one test to the next. The second test signs nobody in before it opens the page,
// so keep that in mind when reordering or running it alone.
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
  // Carl's server is added before the sign-in on B, and the exact comparison also fails on an
  // answer with extra fields.
  ASSERT_EQ(command("session/add", json{{"server", b_->base_url()}, {"email", "carl@example.net"}}),
            (json{{"status", "ok"}}));
  sign_in(*b_, "vek_session=b1", "carl@example.net");
  // This answer names Anna and is scripted on A alone, so the bootstrap call at the end of the
  // test can tell which server the program reaches.
  a_->script(gui_test::json_rule("GET", "/api/app/bootstrap", 200, json{{"user", "anna@example.org"}}, "", false));
  b_->script(gui_test::json_rule("GET", "/api/session/accounts", 200, json{{"active", "carl@example.net"}}, "", false));

  accounts_page::open(page);
  ASSERT_TRUE(gui_test::wait_for_element(page, accounts_page::account("anna@example.org")));
  // Pairs come back in document order, so the comparison below also checks that Carl, who signed
  // in last, is listed before Anna.
  const json listed = page.execute(R"JS(
    return [...document.querySelectorAll('[data-qm-account]')].map((e) =>
      [e.dataset.qmAccount, e.querySelector('[data-qm-account-state]').textContent]);
  )JS");
  const std::string a_host = a_->base_url().substr(std::string("https://").size());
  const std::string b_host = b_->base_url().substr(std::string("https://").size());
  EXPECT_EQ(listed, json::array({json::array({"carl@example.net", "Angemeldet · " + b_host}),
                                 json::array({"anna@example.org", "Angemeldet · " + a_host})}))
      << listed.dump();
  EXPECT_NE(
      page.execute("return localStorage.getItem('vek_known_accounts')").get<std::string>().find("anna@example.org"),
      std::string::npos);

  // Choosing Anna moves the program back to A with A's resting session.
  a_->script(gui_test::json_rule("POST", "/api/session/switch", 200, json::object()));
  ASSERT_TRUE(gui_test::click(page, accounts_page::choose("anna@example.org")));
  // The path alone could change before the mail view is drawn, so the shell must be present too.
  // Dumping the selector as JSON makes it a quoted script string.
  ASSERT_TRUE(page.wait_for("return location.pathname === '/mail' && !!document.querySelector(" +
                                json(gui_test::app_shell::shell).dump() + ")",
                            20000))
      << gui_test::text_of(page, accounts_page::error);
  // B's session b1 was the newest sign-in, so a1 here shows that the switch request carried A's
  // own cookie.
  EXPECT_EQ(gui_test::logged_cookie(*a_, "POST", "/api/session/switch"), "vek_session=a1");
  EXPECT_EQ(command("server")["server"], a_->base_url() + "/");
  EXPECT_EQ(gui_test::page_call(page, "GET", "/api/app/bootstrap")["body"]["user"], "anna@example.org");
}

TEST_F(AccountsPageGuiTest, AFurtherAccountOfTheSameDomainSignsInOnItsServer) {
  gui_test::WebDriver& page = *driver_;
  ASSERT_TRUE(gui_test::use_german(page));
  a_->script(gui_test::json_rule("GET", "/api/session/accounts", 200, json{{"active", "anna@example.org"}}, "", false));
  accounts_page::open(page);
  ASSERT_TRUE(accounts_page::add_account(page, "bert@example.org"));

  // No server is found for the address; Anna's server serves the same domain.
  ASSERT_TRUE(server_sign_in::shown(page, a_->base_url() + "/login?", 60000))
      << page.url() << " " << gui_test::text_of(page, accounts_page::error);
  // The address is read before signing in, because that leaves the sign-in page. In the hint, "@"
  // appears encoded as %40.
  const std::string url = page.url();
  EXPECT_NE(url.find("weiteres=1"), std::string::npos) << url;
  EXPECT_NE(url.find("login_hint=bert%40example.org"), std::string::npos) << url;
  server_sign_in::sign_in(page);
  // Comparing the whole address also rejects a leftover query or a page still on the server's
  // origin.
  ASSERT_TRUE(page.wait_for("return location.href === 'quelmar://localhost/mail'", 20000)) << page.url();
  EXPECT_EQ(command("server")["server"], a_->base_url() + "/");
}

}  // namespace
