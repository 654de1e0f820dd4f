// /app/accounts/add against Dovecot and aiosmtpd started by the test: the
// account is tested with IMAP and SMTP sign-ins before it is stored, and its
// outcome decides the reply.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "providers/account/account.hpp"
#include "offline/accounts.hpp"
#include "tests/commands/command_fixture.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/tls_server.hpp"

namespace commands_test {
namespace {

class TestCa : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = test_support::make_temp_dir("quelmar-accounts-peer");
    ASSERT_TRUE(test_support::make_certificate(dir / "ca", "DNS:quelmar-test-ca"));
    ASSERT_TRUE(test_support::make_certificate(dir / "peer", "IP:127.0.0.1,DNS:localhost", signer()));
    ::setenv("SSL_CERT_FILE", (dir / "ca" / "cert.pem").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
  test_support::Signer signer() const { return {dir / "ca" / "cert.pem", dir / "ca" / "key.pem"}; }
  fs::path dir;
};
TestCa* const ca = static_cast<TestCa*>(::testing::AddGlobalTestEnvironment(new TestCa));

class AccountsPeerTest : public CommandTest {
 protected:
  static void SetUpTestSuite() {
    test_support::DovecotOptions options;
    options.users = {{"anna@example.org", "geheim"}};
    options.signer = ca->signer();
    dovecot_ = new test_support::Dovecot(std::move(options));
    smtp_ = new test_support::SmtpPeer(ca->dir / "peer", {{"anna@example.org", "geheim"}});
  }
  static void TearDownTestSuite() {
    delete smtp_;
    delete dovecot_;
  }
  void SetUp() override {
    CommandTest::SetUp();
    ASSERT_TRUE(dovecot_->running()) << dovecot_->log();
    ASSERT_TRUE(smtp_->running());
  }

  // The form of the page with the peers' ports: both not 993/465, so both
  // are reached with STARTTLS.
  static nlohmann::json form(std::string password, int imap_port = 0) {
    return {{"email", "anna@example.org"}, {"password", std::move(password)},
            {"imapHost", "127.0.0.1"},     {"imapPort", imap_port != 0 ? imap_port : dovecot_->plain_port()},
            {"smtpHost", "127.0.0.1"},     {"smtpPort", smtp_->starttls_port()}};
  }

  static test_support::Dovecot* dovecot_;
  static test_support::SmtpPeer* smtp_;
};
test_support::Dovecot* AccountsPeerTest::dovecot_ = nullptr;
test_support::SmtpPeer* AccountsPeerTest::smtp_ = nullptr;

// The address in capitals, the login as stored.
nlohmann::json upper_case_address(nlohmann::json form) {
  form["email"] = "ANNA@Example.ORG";
  form["login"] = "anna@example.org";
  return form;
}

TEST_F(AccountsPeerTest, OutcomesByTableAndNumbersNeverReused) {
  struct Case {
    const char* name;
    nlohmann::json form;
    std::string reply;
  };
  const Case cases[] = {
      {"no imap host", {{"email", "anna@example.org"}}, R"({"error":"fields","field":"imapHost","ok":false})"},
      {"wrong password", form("falsch"), R"({"error":"login","ok":false})"},
      {"nobody listening", form("geheim", test_support::free_port()), R"({"error":"unreachable","ok":false})"},
      {"right password, no server session: device-only mode", form("geheim"),
       R"({"id":"ext:4","local":true,"ok":true})"},
      {"the same mailbox again", form("geheim"), R"({"ok":false,"error":"duplicate"})"},
      {"the same mailbox, address in capitals", upper_case_address(form("geheim")),
       R"({"ok":false,"error":"duplicate"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post("accounts/add", c.form.dump()).body, c.reply);
  }
  const auto stored = providers::account::load_ext_accounts(*state_->store);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, "ext:4");
  EXPECT_EQ(stored[0].password, "geheim");
  EXPECT_EQ(stored[0].imap_security, providers::net::Security::starttls);
  EXPECT_TRUE(offline::is_local_mode(*state_->store));

  // The bootstrap now answers locally with the mailbox's address, and the
  // removal of the last mailbox sends the page back to the start.
  EXPECT_EQ(call("POST", "/app/accounts/list").status, 200);
  EXPECT_EQ(post("accounts/remove", R"({"id":"ext:4"})").body, R"({"ok":true,"start":true})");
}

// Several adds of one mailbox at once (a double click, two windows): one is
// stored, every other answers "duplicate".
TEST_F(AccountsPeerTest, TheSameMailboxAddedAtOnceIsStoredOnce) {
  constexpr int adds = 8;
  std::vector<std::string> replies(adds);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < adds; ++i)
      threads.emplace_back([&, i] { replies[i] = post("accounts/add", form("geheim").dump()).body; });
  }
  int kept = 0;
  for (const std::string& reply : replies) {
    if (reply.find(R"("ok":true)") != std::string::npos) {
      ++kept;
    } else {
      EXPECT_EQ(reply, R"({"ok":false,"error":"duplicate"})");
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(providers::account::load_ext_accounts(*state_->store).size(), 1u);
}

TEST_F(AccountsPeerTest, BlockedByPolicyBeforeTheBodyIsRead) {
  policy::Policy blocked;
  blocked.block_private_accounts = true;
  make_state(blocked);
  EXPECT_EQ(post("accounts/add", form("geheim").dump()).body, R"({"ok":false,"error":"blocked"})");
  EXPECT_EQ(offline::next_account_number(*state_->store), 1);
}

}  // namespace
}  // namespace commands_test
