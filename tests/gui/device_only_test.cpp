// Device-only mode in the real program: a mailbox at Dovecot (started by the
// test, its INBOX seeded straight into the maildir) is added through the
// page's command without any server, and the page then lists that INBOX
// through /api/jmap like a server account's.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "local_mailbox.hpp"
#include "page_helpers.hpp"
#include "pages/start_page.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/tls_server.hpp"

namespace {

using gui_test::LocalMailbox;
using nlohmann::json;

class DeviceOnlyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(test_support::make_temp_dir("quelmar-device-only"));
    ASSERT_TRUE(test_support::make_certificate(*dir_ / "ca", "DNS:quelmar-test-ca"));
    // The program inherits the trust store through the driver.
    ::setenv("SSL_CERT_FILE", (*dir_ / "ca" / "cert.pem").c_str(), 1);
    mailbox_ = new LocalMailbox(*dir_, {*dir_ / "ca" / "cert.pem", *dir_ / "ca" / "key.pem"});
    ASSERT_TRUE(mailbox_->running()) << mailbox_->dovecot().log();
    for (int i = 1; i <= 3; ++i) {
      std::ofstream mail(mailbox_->dovecot().maildir(LocalMailbox::user) / "cur" /
                         ("1700000000." + std::to_string(i) + ".seed:2,"));
      mail << "From: a@example.org\r\nTo: " << LocalMailbox::user << "\r\nSubject: Post " << i << "\r\n\r\nHallo\r\n";
    }
    mailbox_->dovecot().own_mail();
    driver_ = new gui_test::WebDriver();
    driver_->start_app(gui_test::app_binary());
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete mailbox_;
    if (dir_ != nullptr) std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static inline std::filesystem::path* dir_ = nullptr;
  static inline LocalMailbox* mailbox_ = nullptr;
  static inline gui_test::WebDriver* driver_ = nullptr;
};

TEST_F(DeviceOnlyTest, ThePageListsTheInboxOfAnAddedMailbox) {
  ASSERT_TRUE(gui_test::page_rendered(*driver_));
  // Without a server the page settles on the start page; a call made
  // before it got there would end with the page it left.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, gui_test::start_page::ready, 30000)) << driver_->url();
  const json added = mailbox_->add(*driver_);
  ASSERT_EQ(added["status"], 200) << added.dump();
  EXPECT_EQ(added["body"]["ok"], true) << added.dump();
  EXPECT_EQ(added["body"]["local"], true) << added.dump();

  const json mailboxes = gui_test::page_call(
      *driver_, "POST", "/api/jmap", {{"calls", json::array({json::array({"Mailbox/get", json::object(), "m"})})}});
  ASSERT_EQ(mailboxes["status"], 200) << mailboxes.dump();
  std::string inbox;
  for (const json& mailbox : mailboxes["body"]["methodResponses"][0][1]["list"]) {
    if (mailbox["role"] == "inbox") inbox = mailbox["id"];
  }
  ASSERT_FALSE(inbox.empty()) << mailboxes.dump();

  const json listed = gui_test::page_call(
      *driver_, "POST", "/api/jmap",
      {{"calls", json::array({json::array({"Email/query", {{"filter", {{"inMailbox", inbox}}}}, "q"}),
                              json::array({"Email/get",
                                           {{"#ids", {{"resultOf", "q"}, {"path", "/ids"}}},
                                            {"properties", json::array({"subject", "from"})}},
                                           "g"})})}});
  ASSERT_EQ(listed["status"], 200) << listed.dump();
  const json& responses = listed["body"]["methodResponses"];
  EXPECT_EQ(responses[0][1]["total"], 3) << listed.dump();
  std::set<std::string> subjects;
  for (const json& email : responses[1][1]["list"]) subjects.insert(email["subject"].get<std::string>());
  EXPECT_EQ(subjects, (std::set<std::string>{"Post 1", "Post 2", "Post 3"}));
}

// While device-only, the page's start questions are answered on the device
// (the first mailbox is the default account, so the account list names no
// other); removing the last mailbox leaves the mode and sends the page to
// the start.
TEST_F(DeviceOnlyTest, AnsweredLocallyUntilTheLastMailboxIsRemoved) {
  ASSERT_TRUE(gui_test::page_rendered(*driver_));
  const auto mailboxes = [] {
    return gui_test::page_call(*driver_, "POST", "/app/accounts/list", json::object())["body"]["accounts"];
  };
  if (mailboxes().empty()) {
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, gui_test::start_page::ready, 30000)) << driver_->url();
    ASSERT_EQ(mailbox_->add(*driver_)["body"]["local"], true);
  }
  const json added = mailboxes();
  ASSERT_FALSE(added.empty());

  const json bootstrap = gui_test::page_call(*driver_, "GET", "/api/app/bootstrap");
  ASSERT_EQ(bootstrap["status"], 200) << bootstrap.dump();
  EXPECT_EQ(bootstrap["body"]["user"], LocalMailbox::user);
  EXPECT_EQ(bootstrap["body"]["features"]["local"], true) << bootstrap.dump();
  const json accounts = gui_test::page_call(*driver_, "GET", "/api/accounts");
  ASSERT_EQ(accounts["status"], 200) << accounts.dump();
  EXPECT_EQ(accounts["body"]["accounts"].size(), added.size() - 1) << accounts.dump();

  for (std::size_t i = 0; i < added.size(); ++i) {
    const json removed = gui_test::page_call(*driver_, "POST", "/app/accounts/remove", {{"id", added[i]["id"]}});
    ASSERT_EQ(removed["status"], 200) << removed.dump();
    EXPECT_EQ(removed["body"], (json{{"ok", true}, {"start", i + 1 == added.size()}})) << added.dump();
  }
  EXPECT_TRUE(mailboxes().empty());
  // Without mailbox and server the start questions have no answer any more.
  const json after = gui_test::page_call(*driver_, "GET", "/api/app/bootstrap");
  EXPECT_NE(after["status"], 200) << after.dump();
}

}  // namespace
