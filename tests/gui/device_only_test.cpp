// Device-only mode in the real program: a mailbox at Dovecot (started by the
// test, its INBOX seeded straight into the maildir) is added through the
// page's command without any server, and the page then lists that INBOX
// through /api/jmap like a server account's.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "page_helpers.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/tls_server.hpp"

namespace {

using nlohmann::json;

constexpr const char* user = "anna@example.org";
constexpr const char* password = "geheim";

// One call of the page's kind (with the app marker): {status, body}.
json call(gui_test::WebDriver& driver, const std::string& path, const json& body) {
  return driver.execute_async(R"JS(
    const [path, body, done] = arguments;
    fetch(path, {method: 'POST', body: JSON.stringify(body),
                 headers: {'content-type': 'application/json', 'X-Quelmar-App': '1'}})
      .then(async (r) => {
        const text = await r.text();
        let parsed = text;
        try { parsed = JSON.parse(text); } catch (e) {}
        done({status: r.status, body: parsed});
      }).catch((e) => done({error: String(e)}));
  )JS",
                              json::array({path, body}));
}

class DeviceOnlyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(test_support::make_temp_dir("quelmar-device-only"));
    ASSERT_TRUE(test_support::make_certificate(*dir_ / "ca", "DNS:quelmar-test-ca"));
    const test_support::Signer signer{*dir_ / "ca" / "cert.pem", *dir_ / "ca" / "key.pem"};
    ASSERT_TRUE(test_support::make_certificate(*dir_ / "peer", "IP:127.0.0.1,DNS:localhost", signer));
    // The program inherits the trust store through the driver.
    ::setenv("SSL_CERT_FILE", (*dir_ / "ca" / "cert.pem").c_str(), 1);
    test_support::DovecotOptions options;
    options.users = {{user, password}};
    options.signer = signer;
    dovecot_ = new test_support::Dovecot(std::move(options));
    ASSERT_TRUE(dovecot_->running()) << dovecot_->log();
    for (int i = 1; i <= 3; ++i) {
      std::ofstream mail(dovecot_->maildir(user) / "cur" / ("1700000000." + std::to_string(i) + ".seed:2,"));
      mail << "From: a@example.org\r\nTo: " << user << "\r\nSubject: Post " << i << "\r\n\r\nHallo\r\n";
    }
    dovecot_->own_mail();
    smtp_ = new test_support::SmtpPeer(*dir_ / "peer", {{user, password}});
    driver_ = new gui_test::WebDriver();
    driver_->start_app(gui_test::app_binary());
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete smtp_;
    delete dovecot_;
    if (dir_ != nullptr) std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static inline std::filesystem::path* dir_ = nullptr;
  static inline test_support::Dovecot* dovecot_ = nullptr;
  static inline test_support::SmtpPeer* smtp_ = nullptr;
  static inline gui_test::WebDriver* driver_ = nullptr;
};

TEST_F(DeviceOnlyTest, ThePageListsTheInboxOfAnAddedMailbox) {
  ASSERT_TRUE(gui_test::page_rendered(*driver_));
  // Without a server the page settles on the start page; a call made
  // before it got there would end with the page it left.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-start-ready='1']", 30000)) << driver_->url();
  const json added = call(*driver_, "/app/accounts/add",
                                         {{"email", user},
                                          {"password", password},
                                          {"imapHost", "127.0.0.1"},
                                          {"imapPort", dovecot_->plain_port()},
                                          {"smtpHost", "127.0.0.1"},
                                          {"smtpPort", smtp_->starttls_port()}});
  ASSERT_EQ(added["status"], 200) << added.dump();
  EXPECT_EQ(added["body"]["ok"], true) << added.dump();
  EXPECT_EQ(added["body"]["local"], true) << added.dump();

  const json mailboxes =
      call(*driver_, "/api/jmap", {{"calls", json::array({json::array({"Mailbox/get", json::object(), "m"})})}});
  ASSERT_EQ(mailboxes["status"], 200) << mailboxes.dump();
  std::string inbox;
  for (const json& mailbox : mailboxes["body"]["methodResponses"][0][1]["list"]) {
    if (mailbox["role"] == "inbox") inbox = mailbox["id"];
  }
  ASSERT_FALSE(inbox.empty()) << mailboxes.dump();

  const json listed = call(
      *driver_, "/api/jmap",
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

}  // namespace
