// The start page in the real program: the search by address finds no
// server here, the typed stand-in is checked and confirmed, and the window
// goes on to the stand-in's sign-in page with the address as hint; signing
// in there ends in the mail view.
#include "page_helpers.hpp"
#include "pages/app_shell.hpp"
#include "pages/server_sign_in.hpp"
#include "pages/start_page.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using nlohmann::json;
namespace app_shell = gui_test::app_shell;
namespace start_page = gui_test::start_page;
namespace server_sign_in = gui_test::server_sign_in;

// A is the program's server before the start page, B the one chosen there.
class StartPageGuiTest : public gui_test::TwoStandInAppTest {
 protected:
  // The window shows the chosen stand-in's sign-in page: its certificate is trusted there.
  static void SetUpTestSuite() { start("start", WindowShows::pages_of_b); }
};

TEST_F(StartPageGuiTest, FindConfirmUseAndSignInOnTheServersPage) {
  gui_test::WebDriver& page = *driver_;
  ASSERT_TRUE(gui_test::use_german(page));
  ASSERT_TRUE(app_shell::shown(page));
  ASSERT_TRUE(start_page::open(page));
  EXPECT_EQ(gui_test::text_of(page, start_page::last_server), "Dort anmelden");

  // No discovery service and no autodiscovery host answer here: the search
  // ends without a server and the page asks for the server itself.
  ASSERT_TRUE(start_page::search_address(page, "anna@example.org"));
  ASSERT_TRUE(page.wait_for(
      "return document.querySelector(" + json(start_page::step).dump() + ").dataset.qmAppStart === 'manual'", 60000))
      << gui_test::text_of(page, start_page::error);
  EXPECT_EQ(gui_test::text_of(page, start_page::error), "Suche nicht möglich. Bitte geben Sie die Adresse ein.");

  const std::string host = b_->base_url().substr(std::string("https://").size());
  ASSERT_TRUE(start_page::use_server(page, b_->base_url()));
  ASSERT_TRUE(gui_test::wait_for_element(page, start_page::host, 30000)) << gui_test::text_of(page, start_page::error);
  EXPECT_EQ(gui_test::text_of(page, start_page::host), host);
  bool checked = false;
  for (const json& entry : b_->log()) checked = checked || entry["path"] == "/api/app/bootstrap";
  EXPECT_TRUE(checked) << b_->log().dump();

  // Using it switches the program and opens the server's own sign-in page.
  ASSERT_TRUE(gui_test::click(page, start_page::confirm));
  ASSERT_TRUE(server_sign_in::shown(page, b_->base_url() + "/login?", 20000)) << page.url();
  const std::string url = page.url();
  EXPECT_NE(url.find("app=1"), std::string::npos) << url;
  EXPECT_NE(url.find("login_hint=anna%40example.org"), std::string::npos) << url;
  EXPECT_EQ(server_sign_in::user(page), "anna@example.org");

  // Signing in on that page hands the session to the program and ends in the mail view.
  server_sign_in::sign_in(page);
  ASSERT_TRUE(page.wait_for("return location.href === 'quelmar://localhost/mail'", 20000)) << page.url();
  ASSERT_TRUE(app_shell::shown(page));
  EXPECT_EQ(page.execute("return localStorage.getItem('vek_terms_noted')"), "1");
  const json server = gui_test::page_call(page, "POST", "/app/server", json::object());
  EXPECT_EQ(server["body"]["server"], b_->base_url() + "/") << server.dump();
  bool registered = false;
  for (const json& entry : b_->log()) registered = registered || entry["path"] == "/api/app/session";
  EXPECT_TRUE(registered);
}

// A policy that names another server than the stored data's: the start
// clears the former server's page data before the page goes on.
TEST_F(StartPageGuiTest, APolicyNamingAnotherServerClearsTheFormerServersPageDataAtStart) {
  ASSERT_TRUE(app_shell::shown(*driver_));
  const json before = gui_test::page_call(*driver_, "POST", "/app/server", json::object());
  const std::string other = before["body"]["server"] == a_->base_url() + "/" ? b_->base_url() : a_->base_url();
  driver_->execute("localStorage.setItem('qm:vom-alten-server', '1')");
  ASSERT_EQ(driver_->execute("return localStorage.getItem('qm:vom-alten-server')"), "1");
  driver_.reset();
  ASSERT_TRUE(gui_test::program_ended());

  {
    const gui_test::PolicyFile policy(json{{"ServerUrl", other}}.dump());
    driver_ = std::make_unique<gui_test::WebDriver>();
    driver_->start_app_trusting(gui_test::app_binary(), "127.0.0.1", (b_->state_dir() / "server.pem").string());
  }

  const json after = gui_test::page_call(*driver_, "POST", "/app/server", json::object());
  EXPECT_EQ(after["body"]["server"], other + "/") << after.dump();
  EXPECT_TRUE(driver_->wait_for("return localStorage.getItem('qm:vom-alten-server') === null", 20000));
  ASSERT_TRUE(app_shell::shown(*driver_));
  EXPECT_EQ(driver_->execute("return localStorage.getItem('qm:vom-alten-server')"), nullptr);
}

}  // namespace
