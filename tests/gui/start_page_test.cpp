// The start page in the real program: the search by address finds no
// server here, the typed stand-in is checked and confirmed, and the window
// goes on to the stand-in's sign-in page with the address as hint; signing
// in there ends in the mail view.
#include "page_helpers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

// A is the program's server before the start page, B the one chosen there.
class StartPageGuiTest : public gui_test::TwoStandInAppTest {
 protected:
  // The window shows the chosen stand-in's sign-in page: its certificate is trusted there.
  static void SetUpTestSuite() { start("start", WindowShows::pages_of_b); }
};

TEST_F(StartPageGuiTest, FindConfirmUseAndSignInOnTheServersPage) {
  gui_test::WebDriver& page = *driver_;
  ASSERT_TRUE(gui_test::use_german(page));
  ASSERT_TRUE(gui_test::wait_for_element(page, "[data-qm-app-shell]", 20000));
  gui_test::route_to(page, "/start");
  ASSERT_TRUE(gui_test::wait_for_element(page, "[data-qm-start-ready='1']"));
  EXPECT_EQ(gui_test::text_of(page, "[data-qm-start-last]"), "Dort anmelden");

  // No discovery service and no autodiscovery host answer here: the search
  // ends without a server and the page asks for the server itself.
  ASSERT_TRUE(gui_test::type_into(page, "#qm-start-email", "anna@example.org"));
  ASSERT_TRUE(gui_test::submit_form(page, "#qm-start-email"));
  ASSERT_TRUE(page.wait_for("return document.querySelector('[data-qm-app-start]').dataset.qmAppStart === 'manual'", 60000))
      << gui_test::text_of(page, "[data-qm-start-error]");
  EXPECT_EQ(gui_test::text_of(page, "[data-qm-start-error]"), "Suche nicht möglich. Bitte geben Sie die Adresse ein.");

  const std::string host = b_->base_url().substr(std::string("https://").size());
  ASSERT_TRUE(gui_test::type_into(page, "#qm-start-server", b_->base_url()));
  ASSERT_TRUE(gui_test::submit_form(page, "#qm-start-server"));
  ASSERT_TRUE(gui_test::wait_for_element(page, "[data-qm-start-host]", 30000))
      << gui_test::text_of(page, "[data-qm-start-error]");
  EXPECT_EQ(gui_test::text_of(page, "[data-qm-start-host]"), host);
  bool checked = false;
  for (const json& entry : b_->log()) checked = checked || entry["path"] == "/api/app/bootstrap";
  EXPECT_TRUE(checked) << b_->log().dump();

  // Using it switches the program and opens the server's own sign-in page.
  ASSERT_TRUE(gui_test::click(page, "[data-qm-start-confirm]"));
  ASSERT_TRUE(page.wait_for("return document.readyState === 'complete' && location.href.startsWith(" +
                                json(b_->base_url() + "/login?").dump() + ")",
                            20000))
      << page.url();
  const std::string url = page.url();
  EXPECT_NE(url.find("app=1"), std::string::npos) << url;
  EXPECT_NE(url.find("login_hint=anna%40example.org"), std::string::npos) << url;
  EXPECT_EQ(page.execute("return document.getElementById('user').value"), "anna@example.org");

  // Signing in on that page hands the session to the program and ends in the mail view.
  page.execute(R"JS(
    document.getElementById('password').value = 'geheim';
    document.getElementById('submit').click();
  )JS");
  ASSERT_TRUE(page.wait_for("return location.href === 'quelmar://localhost/mail'", 20000)) << page.url();
  ASSERT_TRUE(gui_test::wait_for_element(page, "[data-qm-app-shell]", 20000));
  EXPECT_EQ(page.execute("return localStorage.getItem('vek_terms_noted')"), "1");
  const json server = gui_test::page_call(page, "POST", "/app/server", json::object());
  EXPECT_EQ(server["body"]["server"], b_->base_url() + "/") << server.dump();
  bool registered = false;
  for (const json& entry : b_->log()) registered = registered || entry["path"] == "/api/app/session";
  EXPECT_TRUE(registered);
}

}  // namespace
