// Calls for mailboxes of other providers through the router's asynchronous
// path: while one account's server accepts and never answers, many calls
// for it wait on that account's queue alone, and another account (Dovecot)
// and the user's server (the stand-in) still answer. Only the order of
// events is asserted, never a time.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include "api/router.hpp"
#include "api/scheme.hpp"
#include "ext/account.hpp"
#include "offline/accounts.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/scripted_peer.hpp"
#include "tests/support/async_replies.hpp"
#include "tests/support/state_fixture.hpp"
#include "tests/support/tls_server.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;


using Replies = test_support::AsyncReplies;

ext::Account account_at(const std::string& id, int port) {
  ext::Account a;
  a.id = id;
  a.kind = "other";
  a.email = "anna@example.org";
  a.login = "anna@example.org";
  a.password = "geheim";
  a.imap_host = "127.0.0.1";
  a.imap_port = static_cast<std::uint16_t>(port);
  a.smtp_host = "127.0.0.1";
  return a;
}

class ExtRouterTest : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    // Dovecot's certificate from a CA of the test, trusted beside the
    // stand-in's.
    ASSERT_TRUE(test_support::make_certificate(dir_ / "ca", "DNS:quelmar-test-ca"));
    {
      std::ifstream current(std::getenv("SSL_CERT_FILE"));
      std::ifstream ours(dir_ / "ca" / "cert.pem");
      std::stringstream text;
      text << current.rdbuf() << ours.rdbuf();
      std::ofstream(dir_ / "bundle.pem") << text.str();
      ::setenv("SSL_CERT_FILE", (dir_ / "bundle.pem").c_str(), 1);
    }
    test_support::DovecotOptions options;
    options.users = {{"anna@example.org", "geheim"}};
    options.signer = test_support::Signer{dir_ / "ca" / "cert.pem", dir_ / "ca" / "key.pem"};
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

  std::unique_ptr<test_support::Dovecot> dovecot_;
  std::shared_ptr<api::State> state_;
};

TEST_F(ExtRouterTest, AStalledAccountHoldsNeitherAnotherAccountNorTheServer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  test_support::ScriptedPeer silent([released](int) { released.wait_for(300s); });
  ext::store_ext_account(*state_->store, account_at("ext:1", silent.port()));
  ext::store_ext_account(*state_->store, account_at("ext:2", dovecot_->tls_port()));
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

}  // namespace
