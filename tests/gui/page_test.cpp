// The page's start in the real program against the stand-in server: the mail
// view after a good bootstrap, the connection notice while the server fails
// and the way back, a 401 leading to the server's sign-in page without a
// loop, and the language kept across a restart.
#include "offline/store.hpp"
#include "page_helpers.hpp"
#include "pages/app_shell.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using nlohmann::json;
namespace app_shell = gui_test::app_shell;

// Each case starts the program itself.
class PageTest : public gui_test::StandInAppTest {
 protected:
  static void SetUpTestSuite() { start_server(); }

  void SetUp() override { server_->reset(); }
  void TearDown() override {
    driver_.reset();
    gui_test::program_ended();
  }

  static void start() { start_program(); }

  int bootstrap_requests() {
    int count = 0;
    for (const auto& entry : server_->log()) {
      if (entry["path"] == "/api/app/bootstrap") ++count;
    }
    return count;
  }
};

TEST_F(PageTest, BootsToTheMailView) {
  start();
  ASSERT_TRUE(app_shell::shown(*driver_));
  EXPECT_EQ(driver_->url(), "quelmar://localhost/mail");
  EXPECT_FALSE(gui_test::present(*driver_, app_shell::connection_notice));
}

TEST_F(PageTest, ShowsTheConnectionNoticeWhileTheServerFailsAndRecovers) {
  server_->script(json::array(
      {{{"method", "GET"}, {"path", "/api/app/bootstrap"}, {"status", 503}, {"body", R"({"error":"unavailable"})"}}}));
  // Without a stored answer from an earlier start the page has nothing to show.
  gui_test::clear_response_cache();
  start();
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, app_shell::offline_notice, 20000));
  EXPECT_FALSE(gui_test::present(*driver_, app_shell::shell));

  // The server is back; the notice's retry button brings the mail view.
  server_->reset();
  driver_->execute("document.querySelector(arguments[0] + ' button').click()",
                   json::array({app_shell::connection_notice}));
  EXPECT_TRUE(app_shell::shown(*driver_));
  EXPECT_FALSE(gui_test::present(*driver_, app_shell::connection_notice));
}

TEST_F(PageTest, ARefusedSignInDoesNotLoop) {
  server_->script(json::array(
      {{{"method", "GET"}, {"path", "/api/app/bootstrap"}, {"status", 401}, {"body", R"({"error":"unauthorized"})"}}}));
  start();
  // The page's jump to its sign-in route is turned by the desktop into the
  // server's own sign-in page, where the window then waits for the user.
  const std::string login = server_->url("/login");
  const bool at_login =
      gui_test::poll_until([&login] { return driver_->url().rfind(login, 0) == 0; }, std::chrono::seconds(30));
  ASSERT_TRUE(at_login) << driver_->url();
  const int settled = bootstrap_requests();
  EXPECT_GE(settled, 1);
  EXPECT_LE(settled, 4);
  // Nothing more is asked while the sign-in page waits.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(bootstrap_requests(), settled);
}

TEST_F(PageTest, TheChosenLanguageSurvivesARestart) {
  start();
  ASSERT_TRUE(app_shell::shown(*driver_));
  const std::string before = driver_->execute("return document.documentElement.lang");
  const std::string chosen = before == "nl" ? "en" : "nl";
  driver_->execute("localStorage.setItem('vek_lang', arguments[0])", json::array({chosen}));
  driver_.reset();  // closes the window, which ends the program
  ASSERT_TRUE(gui_test::program_ended());
  start();
  ASSERT_TRUE(app_shell::shown(*driver_));
  EXPECT_EQ(driver_->execute("return document.documentElement.lang"), chosen);
  driver_->execute("localStorage.removeItem('vek_lang')");
}

}  // namespace
