// Requests of the web view while the server holds many answers: a page file,
// a local command and a read of the server are answered meanwhile, and every
// held call gets its own answer once the server lets them go. The same with
// session switches that wait for an outbox request the server holds. Only
// the order of events is asserted, never a time (a bound only where a wait
// would otherwise last until the test's own time-out).
#include "api/router.hpp"
#include "commands/dispatch.hpp"
#include "offline/accounts.hpp"
#include "offline/cache.hpp"
#include "offline/outbox.hpp"
#include "outbox/outbox_replay.hpp"
#include "runtime/runtime.hpp"
#include "session/accounts.hpp"
#include "tests/support/async_replies.hpp"
#include "tests/support/state_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

using Replies = test_support::AsyncReplies;

class SlowServerTest : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    commands::register_routes();
    state_ = test_support::make_state(dir_, server_url());
    ASSERT_TRUE(state_);
    offline::rekey_store(*state_->store, account_);
  }
  void TearDown() override {
    server_->release();
    if (pass_.joinable()) pass_.join();
    state_.reset();
    StandInTest::TearDown();
  }

  void serve(const std::string& method, const std::string& path, const std::string& body, api::ReplyTo done) {
    test_support::serve_async(state_, method, path, body, std::move(done));
  }
  // As the desktop's scheme handler: a task on the worker pool per request.
  void serve_on_pool(const std::string& method, const std::string& path, const std::string& body, api::ReplyTo done) {
    runtime::spawn([state = state_, method, path, body, done = std::move(done)] {
      test_support::serve_async(state, method, path, body, done);
    });
  }

  const std::string account_ = "0123456789abcdef";
  std::shared_ptr<api::State> state_;
  std::thread pass_;  // an outbox pass
};

TEST_F(SlowServerTest, HeldAnswersDelayNothingElseAndEachCallGetsItsOwn) {
  constexpr int held_calls = 32;
  server_->script(json::array({{{"method", "POST"}, {"path", "/api/jmap"}, {"hold", true}, {"default", true}},
                               {{"method", "GET"},
                                {"path", "/api/mailboxes"},
                                {"status", 200},
                                {"headers", json::array({json::array({"Content-Type", "application/json"})})},
                                {"body", R"({"list":[]})"}}}));
  Replies replies;
  for (int i = 0; i < held_calls; ++i) {
    const std::string id = "c" + std::to_string(i);
    serve("POST", "/api/jmap", R"({"calls":[["Email/set",{},")" + id + R"("]]})", replies.slot(id));
  }
  // The server now holds every one of them (no time limit asserted: the
  // loop only waits for the count).
  for (int i = 0; i < 3000 && server_->held() < held_calls; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(server_->held(), held_calls);
  EXPECT_TRUE(replies.order().empty());

  // Meanwhile: a page file, a local command and a read of the server.
  serve("GET", "/index.html", "", replies.slot("asset"));
  serve("POST", "/app/status", "", replies.slot("status"));
  serve("GET", "/api/mailboxes", "", replies.slot("read"));
  ASSERT_TRUE(replies.wait_for(3));
  // All three came while the 32 were still held.
  EXPECT_EQ(server_->held(), held_calls);
  std::vector<std::string> first = replies.order();
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"asset", "read", "status"}));
  EXPECT_EQ(replies.get("asset").status, 200);
  EXPECT_EQ(replies.get("status").status, 200);
  EXPECT_EQ(replies.get("read").status, 200);
  EXPECT_EQ(text_of(replies.get("read").body), R"({"list":[]})");
  // The read went into the response cache as usual.
  EXPECT_TRUE(offline::cache_get(*state_->store, account_, api::request_key("GET", "/api/mailboxes", {})));

  // Let them go: each call gets the answer to its own batch.
  server_->release();
  ASSERT_TRUE(replies.wait_for(3 + held_calls));
  for (int i = 0; i < held_calls; ++i) {
    const std::string id = "c" + std::to_string(i);
    SCOPED_TRACE(id);
    const api::LocalReply reply = replies.get(id);
    EXPECT_EQ(reply.status, 200);
    const json answer = json::parse(text_of(reply.body), nullptr, false);
    ASSERT_TRUE(answer.contains("methodResponses"));
    EXPECT_EQ(answer["methodResponses"],
              json::array({json::array({"Email/set", {{"accountId", "a1"}, {"list", json::array()}}, id})}));
  }
  // Nothing was sent twice.
  int posts = 0;
  for (const auto& entry : server_->log()) posts += entry["path"] == "/api/jmap" ? 1 : 0;
  EXPECT_EQ(posts, held_calls);
}

TEST_F(SlowServerTest, SwitchesWaitingForAHeldOutboxRequestHoldNoWorker) {
  // One outbox batch on its way, held by the server.
  const std::string account = offline::remember_account(*state_->store, server_->base_url(), "anna@example.org");
  session::rekey_local_data(*state_, account, state_->gate->session_epoch.load());
  const std::string batch = R"({"calls":[["Email/set",{"create":{"k1":{"subject":"Eins"}}},"0"]]})";
  ASSERT_TRUE(
      offline::queue_outbox_request(*state_->store, account, std::vector<std::uint8_t>(batch.begin(), batch.end()))
          .ok());
  server_->script(json::array({{{"method", "POST"}, {"path", "/api/jmap"}, {"hold", true}, {"default", true}},
                               {{"method", "POST"},
                                {"path", "/api/session/switch"},
                                {"status", 200},
                                {"headers", json::array({json::array({"Content-Type", "application/json"})})},
                                {"body", R"({"ok":true})"}}}));
  pass_ = std::thread([this] { outbox::replay_outbox(*state_); });
  for (int i = 0; i < 3000 && server_->held() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server_->held(), 1);

  // As many switches as the pool has workers, and more, each on a worker as
  // the scheme handler runs it.
  const int switches = static_cast<int>(runtime::worker_count()) + 2;
  Replies replies;
  for (int i = 0; i < switches; ++i) {
    serve_on_pool("POST", "/api/session/switch", R"({"user":"anna@example.org"})",
                  replies.slot("s" + std::to_string(i)));
  }
  // Meanwhile a page file and a local command are answered; a server call
  // is refused while the switches are in flight.
  serve_on_pool("GET", "/index.html", "", replies.slot("asset"));
  serve_on_pool("POST", "/app/status", "", replies.slot("status"));
  serve_on_pool("GET", "/api/mailboxes", "", replies.slot("read"));
  for (int i = 0; i < 2000 && replies.order().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  std::vector<std::string> first = replies.order();
  std::sort(first.begin(), first.end());
  ASSERT_EQ(first, (std::vector<std::string>{"asset", "read", "status"}));
  EXPECT_EQ(replies.get("asset").status, 200);
  EXPECT_EQ(replies.get("status").status, 200);
  EXPECT_EQ(replies.get("read").status, 409);
  // No switch went out while the post was on its way.
  EXPECT_EQ(server_->held(), 1);
  EXPECT_TRUE(server_->requests_to("/api/session/switch").empty());

  // The post ends; then every switch goes out, once, and is answered.
  server_->release();
  pass_.join();
  ASSERT_TRUE(replies.wait_for(3 + switches));
  for (int i = 0; i < switches; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies.get("s" + std::to_string(i)).status, 200);
  }
  EXPECT_EQ(server_->requests_to("/api/session/switch").size(), static_cast<std::size_t>(switches));
  EXPECT_EQ(server_->requests_to("/api/jmap").size(), 1u);
  EXPECT_EQ(state_->switch_counter.load(), 0u);
}

}  // namespace
