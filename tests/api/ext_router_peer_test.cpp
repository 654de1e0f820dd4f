// Calls for mailboxes of other providers through the router's asynchronous
// path: while one account's server accepts and never answers, many calls
// for it wait on that account's queue alone, and another account (Dovecot)
// and the user's server (the stand-in) still answer. Only the order of
// events is asserted, never a time. A batch that sent mail (aiosmtpd) and
// then failed is answered, never queued in the outbox and sent again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "api/router.hpp"
#include "api/scheme.hpp"
#include "providers/account/account.hpp"
#include "providers/jmap/ids.hpp"
#include "offline/accounts.hpp"
#include "offline/outbox.hpp"
#include "outbox/outbox_replay.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/peer_account.hpp"
#include "tests/support/scripted_peer.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/async_replies.hpp"
#include "tests/support/state_fixture.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/tls_server.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using Replies = test_support::AsyncReplies;

providers::account::Account account_at(const std::string& id, int imap_port, int smtp_port = 1) {
  return test_support::peer_account(id, "anna@example.org", "geheim", imap_port, smtp_port);
}

class ExtRouterTest : public test_support::StandInTest {
 protected:
  // The peers' certificates from a CA of the suite, trusted beside the
  // stand-in's before the first TLS connection reads the trust store.
  static void SetUpTestSuite() {
    StandInTest::SetUpTestSuite();
    ca_dir_ = test_support::make_temp_dir("quelmar-ext-router-ca");
    ASSERT_TRUE(test_support::trust_another_ca(ca_dir_));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(ca_dir_);
    StandInTest::TearDownTestSuite();
  }
  static test_support::Signer signer() { return {ca_dir_ / "ca" / "cert.pem", ca_dir_ / "ca" / "key.pem"}; }

  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    test_support::DovecotOptions options;
    options.users = {{"anna@example.org", "geheim"}};
    options.signer = signer();
    dovecot_ = std::make_unique<test_support::Dovecot>(std::move(options));
    ASSERT_TRUE(dovecot_->running()) << dovecot_->log();
    state_ = test_support::make_state(dir_, server_url());
    ASSERT_TRUE(state_);
    offline::rekey_store(*state_->store, "0123456789abcdef");
  }
  void TearDown() override {
    state_.reset();
    dovecot_.reset();
    StandInTest::TearDown();
  }

  void serve(const std::string& method, const std::string& path, const std::string& body, api::ReplyTo done) {
    test_support::serve_async(state_, method, path, body, std::move(done));
  }

  static inline std::filesystem::path ca_dir_;
  std::unique_ptr<test_support::Dovecot> dovecot_;
  std::shared_ptr<api::State> state_;
};

TEST_F(ExtRouterTest, AStalledAccountHoldsNeitherAnotherAccountNorTheServer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  test_support::ScriptedPeer silent([released](int) { released.wait_for(300s); });
  providers::account::store_ext_account(*state_->store, account_at("ext:1", silent.port()));
  providers::account::store_ext_account(*state_->store, account_at("ext:2", dovecot_->tls_port()));
  server_->script(json::array({{{"method", "GET"},
                                {"path", "/api/mailboxes"},
                                {"status", 200},
                                {"headers", json::array({json::array({"Content-Type", "application/json"})})},
                                {"body", R"({"list":[]})"}}}));

  // More calls for the stalled account than the runtime has workers.
  constexpr int stalled_calls = 40;
  Replies replies;
  for (int i = 0; i < stalled_calls; ++i) {
    serve("POST", "/api/jmap", R"({"accountId":"ext:1","calls":[["Mailbox/get",{},"a"]]})",
          replies.slot("stalled" + std::to_string(i)));
  }
  serve("POST", "/api/jmap", R"({"accountId":"ext:2","calls":[["Mailbox/get",{},"b"]]})", replies.slot("other"));
  serve("GET", "/api/mailboxes", "", replies.slot("server"));
  ASSERT_TRUE(replies.wait_for(2));
  EXPECT_TRUE(replies.has("other"));
  EXPECT_TRUE(replies.has("server"));
  for (int i = 0; i < stalled_calls; ++i) EXPECT_FALSE(replies.has("stalled" + std::to_string(i)));
  const api::LocalReply other = replies.get("other");
  EXPECT_EQ(other.status, 200);
  const json answer = json::parse(std::string(other.body.begin(), other.body.end()), nullptr, false);
  ASSERT_TRUE(answer.contains("methodResponses")) << answer.dump();
  EXPECT_EQ(answer["methodResponses"][0][0], "Mailbox/get");
  EXPECT_EQ(replies.get("server").status, 200);

  // Once the server closes, every stalled call gets an answer of its own.
  release.set_value();
  ASSERT_TRUE(replies.wait_for(2 + stalled_calls));
}

TEST_F(ExtRouterTest, ABatchThatSentMailAndThenFailedIsNeverSentAgain) {
  // The SMTP peer drops the bridge's IMAP session while it takes the mail:
  // the follow-up that files the sent mail fails after the send.
  ASSERT_TRUE(test_support::make_certificate(dir_ / "smtp", "IP:127.0.0.1,DNS:localhost", signer()));
  test_support::SmtpPeerOptions options;
  options.on_data = dovecot_->doveadm_command() + " kick anna@example.org >/dev/null 2>&1";
  test_support::SmtpPeer smtp(dir_ / "smtp", {{"anna@example.org", "geheim"}}, {}, options);
  ASSERT_TRUE(smtp.running());
  providers::account::Account account = account_at("ext:1", dovecot_->tls_port(), smtp.tls_port());
  account.smtp_security = providers::net::Security::tls;
  providers::account::store_ext_account(*state_->store, account);

  const json email = {{"from", json::array({{{"email", "anna@example.org"}}})},
                      {"to", json::array({{{"email", "b@example.org"}}})},
                      {"subject", "Nur einmal"}};
  json calls = json::array();
  calls.push_back(json::array({"Email/set", {{"create", {{"c", email}}}}, "1"}));
  calls.push_back(json::array(
      {"EmailSubmission/set",
       {{"create", {{"s", {{"emailId", "#c"}}}}}, {"onSuccessUpdateEmail", {{"#s", {{"keywords/$draft", false}}}}}},
       "2"}));
  Replies replies;
  serve("POST", "/api/jmap", json({{"accountId", "ext:1"}, {"calls", calls}}).dump(), replies.slot("send"));
  ASSERT_TRUE(replies.wait_for(1));
  const api::LocalReply reply = replies.get("send");
  EXPECT_EQ(reply.status, 200);
  const json answer = json::parse(std::string(reply.body.begin(), reply.body.end()), nullptr, false);
  ASSERT_TRUE(answer.contains("methodResponses")) << answer.dump();
  const json& responses = answer["methodResponses"];
  ASSERT_EQ(responses.size(), 3u) << answer.dump();
  EXPECT_EQ(responses[1][1]["created"]["s"]["id"], "sent-s");
  EXPECT_EQ(responses[2][0], "error");
  EXPECT_EQ(responses[2][2], "2");
  EXPECT_TRUE(offline::outbox_list(*state_->store).empty());
  for (int cycle = 0; cycle < 3; ++cycle) outbox::replay_outbox(*state_);
  EXPECT_EQ(smtp.deliveries().size(), 1u);
}

// The server's refusal is an answer: a draft saved into a full mailbox gets
// the call's overQuota error with the server's words, not the offline path
// (which would report it saved and queue it for ever).
TEST_F(ExtRouterTest, ADraftRefusedForAFullQuotaIsAnsweredAndNeverQueued) {
  test_support::DovecotOptions options;
  options.users = {{"anna@example.org", "geheim"}};
  options.signer = signer();
  options.extra_config =
      "mail_plugins = $mail_plugins quota\nplugin {\n  quota = maildir:User quota\n  quota_rule = *:storage=64K\n}\n";
  test_support::Dovecot full(std::move(options));
  ASSERT_TRUE(full.running()) << full.log();
  providers::account::store_ext_account(*state_->store, account_at("ext:1", full.tls_port()));

  const json draft = {{"from", json::array({{{"email", "anna@example.org"}}})},
                      {"subject", "Entwurf"},
                      {"textBody", json::array({{{"partId", "1"}, {"type", "text/plain"}}})},
                      {"bodyValues", {{"1", {{"value", std::string(100'000, 'x')}}}}},
                      {"keywords", {{"$draft", true}}}};
  const json calls = json::array({json::array({"Email/set", {{"create", {{"d", draft}}}}, "1"})});
  Replies replies;
  serve("POST", "/api/jmap", json({{"accountId", "ext:1"}, {"calls", calls}}).dump(), replies.slot("save"));
  ASSERT_TRUE(replies.wait_for(1));
  const api::LocalReply reply = replies.get("save");
  EXPECT_EQ(reply.status, 200);
  for (const auto& [name, value] : reply.headers) EXPECT_NE(name, "x-quelmar-offline");
  const json answer = json::parse(std::string(reply.body.begin(), reply.body.end()), nullptr, false);
  ASSERT_TRUE(answer.contains("methodResponses")) << answer.dump();
  const json& responses = answer["methodResponses"];
  ASSERT_EQ(responses.size(), 1u) << answer.dump();
  ASSERT_EQ(responses[0][0], "error") << answer.dump();
  EXPECT_EQ(responses[0][1]["type"], "overQuota");
  EXPECT_TRUE(responses[0][1]["description"].get<std::string>().starts_with("[OVERQUOTA] Quota exceeded"));
  EXPECT_TRUE(offline::outbox_list(*state_->store).empty());
}

}  // namespace
