// Signing out in the real program while a mail of the account failed to go
// out: the shell asks first, cancelling keeps the session, and the accounts
// page refuses to sign out the active account.
#include "offline/connection.hpp"
#include "offline/sqlite.hpp"
#include "offline/store.hpp"
#include "page_helpers.hpp"
#include "pages/accounts_page.hpp"
#include "pages/app_shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using nlohmann::json;
namespace accounts_page = gui_test::accounts_page;
namespace app_shell = gui_test::app_shell;

// One failed outbox row of the store's current account (none set: "").
void seed_failed_outbox_row() {
  const std::filesystem::path db =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.quelmar.mail" / "offline.db";
  auto store = offline::open_store(db.string(), std::nullopt);
  ASSERT_TRUE(store.ok()) << store.failure();
  const bool inserted = offline::locked_connection(*store.value()).with([](offline::Connection& connection) {
    return offline::execute(connection,
                            "insert into outbox(path, body, summary, created, error, account) "
                            "values('/api/jmap', x'7b7d', x'', 1, 'Zeitueberschreitung', '')");
  });
  ASSERT_TRUE(inserted);
}

class SignOutOutboxGuiTest : public gui_test::StandInAppTest {
 protected:
  static void SetUpTestSuite() {
    start_server();
    seed_failed_outbox_row();
    start_program();
  }
};

TEST_F(SignOutOutboxGuiTest, SignOutWithAFailedMailAsksFirst) {
  gui_test::WebDriver& page = *driver_;
  ASSERT_TRUE(gui_test::use_german(page));
  ASSERT_TRUE(app_shell::shown(page));
  // A session, as the sign-in page would have left it.
  server_->script(gui_test::json_rule("POST", "/api/login", 200, json::object(), "vek_session=s1"));
  ASSERT_EQ(gui_test::page_call(page, "POST", "/api/login")["status"], 200);
  const json status = gui_test::page_call(page, "POST", "/app/status", json::object());
  ASSERT_EQ(status["body"]["outbox"].size(), 1U) << status.dump();

  // The user menu's sign-out.
  ASSERT_TRUE(app_shell::sign_out(page));
  ASSERT_TRUE(gui_test::wait_for_element(page, app_shell::signout_outbox));
  EXPECT_NE(
      gui_test::text_of(page, app_shell::signout_outbox).find("Wartende Mails: 1. Sie gehen beim Abmelden verloren."),
      std::string::npos);
  page.execute(R"JS(
    [...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === 'Abbrechen').click();
  )JS",
               json::array({app_shell::signout_outbox}));
  ASSERT_TRUE(page.wait_for("return document.querySelector(" + json(app_shell::signout_outbox).dump() + ") === null"));
  EXPECT_FALSE(gui_test::logged_cookie(*server_, "POST", "/api/logout").has_value());

  // The accounts page refuses to sign out the active account while the mail waits.
  server_->script(
      gui_test::json_rule("GET", "/api/session/accounts", 200, json{{"active", "anna@example.org"}}, "", false));
  accounts_page::open(page);
  ASSERT_TRUE(gui_test::wait_for_element(page, accounts_page::menu("anna@example.org")));
  ASSERT_TRUE(gui_test::open_menu(page, accounts_page::menu("anna@example.org")));
  const std::string signout_item = accounts_page::sign_out_item("anna@example.org");
  ASSERT_TRUE(gui_test::wait_for_element(page, signout_item));
  ASSERT_TRUE(gui_test::click(page, signout_item));
  EXPECT_TRUE(gui_test::wait_for_text(page, accounts_page::error,
                                      "Es warten noch Mails im Ausgang. Bitte zuerst senden oder verwerfen."))
      << gui_test::text_of(page, accounts_page::error);
  EXPECT_FALSE(gui_test::logged_cookie(*server_, "POST", "/api/logout").has_value());
}

}  // namespace
