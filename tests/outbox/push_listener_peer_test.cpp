// The push listener against the HTTPS stand-in: blocks cut only at two line
// feeds and counted by their event line, the waits after errors and clean
// ends, a session that ends under an open stream, and the request's headers
// with a proof checked by an independent implementation.
#include "outbox/push_listener.hpp"

#include "device/device_key.hpp"
#include "gate/persist.hpp"
#include "tests/device/verify_dpop.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/state_fixture.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Records every wait; each one passes after a short real pause until the
// allowance is used up or the test stops the clock.
class TestClock : public outbox::TaskClock {
 public:
  explicit TestClock(int allowed, std::chrono::milliseconds pause = 20ms) : allowed_(allowed), pause_(pause) {}
  bool wait(std::chrono::seconds duration) override {
    std::unique_lock lock(mutex_);
    waits_.push_back(duration.count());
    if (stopped_ || allowed_-- <= 0) return false;
    changed_.wait_for(lock, pause_, [this] { return stopped_; });
    return !stopped_;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  std::vector<long> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<long> waits_;
  int allowed_;
  std::chrono::milliseconds pause_;
  bool stopped_ = false;
};

json open_stream() { return {{"method", "GET"}, {"path", "/api/push"}, {"stream", json::array()}, {"open", true}}; }

class PushListenerPeerTest : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    fresh_state("state");
  }
  // A State of its own (gateway, client and its connections) in a folder
  // of its own.
  void fresh_state(const std::string& name) {
    std::filesystem::create_directories(dir_ / name);
    state_ = test_support::make_state(dir_ / name, server_url());
    ASSERT_TRUE(state_);
    shell_ = std::make_shared<test_support::RecordingShell>();
    api::install_shell(*state_, shell_);
  }
  void TearDown() override {
    stop();
    state_.reset();
    StandInTest::TearDown();
  }

  void sign_in(gate::CookieJar cookies = {{"vek_session", "s1"}}) {
    state_->gate->cookie_jar.with([&](gate::CookieJar& jar) { jar = std::move(cookies); });
  }
  // Runs the listener on a thread of its own with a clock that the fixture
  // keeps until the thread ended.
  TestClock& start(int allowed) {
    clock_ = std::make_unique<TestClock>(allowed);
    listener_ = std::thread([state = state_, clock = clock_.get()] { outbox::run_push_listener(state, *clock); });
    return *clock_;
  }
  // Ends the listener: the clock refuses its next wait, and an open stream
  // ends with the session.
  void stop() {
    if (!listener_.joinable()) return;
    clock_->stop();
    gate::clear_session(*state_->gate);
    listener_.join();
  }

  int push_requests() {
    int count = 0;
    for (const json& entry : server_->log()) count += entry["path"] == "/api/push" ? 1 : 0;
    return count;
  }
  // Waits until `done` holds, at most 10 s.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  bool stream_open() {
    return eventually([&] {
      const json streams = server_->streams();
      return !streams.empty() && streams.back()["closed"].is_null();
    });
  }
  // The page events taken so far, all of them "changed".
  std::size_t changed_events() {
    for (const json& event : api::take_events(*state_)) {
      EXPECT_EQ(event, json({{"kind", "changed"}}));
      ++changed_;
    }
    return changed_;
  }

  std::shared_ptr<api::State> state_;
  std::shared_ptr<test_support::RecordingShell> shell_;
  std::thread listener_;
  std::unique_ptr<TestClock> clock_;
  std::size_t changed_ = 0;
};

TEST_F(PushListenerPeerTest, BlocksAreCutAtTwoLineFeedsAndCountedByTheirEventLine) {
  // After each chunk the page takes the queue: the change events it finds.
  // State blocks that end before the page took the queue join one change.
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::size_t> changes;  // after each chunk
  };
  const std::vector<Case> cases = {
      {"one block", {"event: state\ndata: {}\n\n"}, {1}},
      {"a block across two chunks", {"event: state\ndata: {\"a\":1}\n", "\n"}, {0, 1}},
      {"two blocks in one chunk join", {"event: state\ndata: 1\n\nevent: state\ndata: 2\n\n"}, {1}},
      {"two blocks in two chunks", {"event: state\ndata: 1\n\n", "event: state\ndata: 2\n\n"}, {1, 1}},
      {"a comment only", {": keep-alive\n\n"}, {0}},
      {"another event", {"event: other\ndata: x\n\n"}, {0}},
      {"carriage returns do not separate", {"event: state\r\ndata: 1\r\n\r\nevent: state\r\n\r\n"}, {0}},
      {"a block without its end", {"event: state\ndata: 1\n"}, {0}},
      {"the marker after a false start", {"evevent: state\n\n"}, {1}},
      {"the marker across two chunks", {"event: st", "ate\n\n"}, {0, 1}},
      {"a line feed pair across two chunks", {"event: state\n", "\nevent: other\n\n"}, {0, 1}},
  };
  sign_in();
  start(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh stream: the reset ends the last one cleanly.
    server_->reset();
    server_->script(open_stream());
    ASSERT_TRUE(stream_open());
    std::size_t before = changed_events();
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(server_->push(c.chunks[i]), 1);
      if (c.changes[i] > 0) {
        EXPECT_TRUE(eventually([&] { return changed_events() >= before + c.changes[i]; }));
      } else {
        // Nothing is counted before a block is complete.
        std::this_thread::sleep_for(300ms);
      }
      EXPECT_EQ(changed_events(), before + c.changes[i]);
      before += c.changes[i];
    }
  }
}

TEST_F(PushListenerPeerTest, AFloodOfStateBlocksLeavesOneWaitingChangeAndOneSignal) {
  // Three seconds of state blocks as fast as the listener reads them, then
  // the stream stays open. A page takes the queue now and then meanwhile.
  sign_in();
  server_->script({{"path", "/api/push"},
                   {"stream", json::array({{{"data", "event: state\ndata: {}\n\n"}, {"flood_ms", 3000}}})},
                   {"open", true}});
  start(1000);
  ASSERT_TRUE(eventually([&] { return shell_->signals.load() > 0; }));
  int takes = 0;
  std::size_t most_waiting = 0;
  const auto flood_end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < flood_end) {
    std::this_thread::sleep_for(100ms);
    // Every signal so far was for an event the page had not taken yet.
    EXPECT_LE(shell_->signals.load(), takes + 1);
    const std::size_t waiting = api::take_events(*state_).size();
    most_waiting = std::max(most_waiting, waiting);
    ++takes;
  }
  EXPECT_EQ(most_waiting, 1u);
  // The flood went on while the page took its events.
  EXPECT_GT(shell_->signals.load(), 3);
  ASSERT_TRUE(stream_open());
  // After it (once the listener read what was on its way) the stream still
  // delivers, one event per block.
  std::this_thread::sleep_for(1s);
  const std::size_t before = changed_events();
  EXPECT_EQ(server_->push("event: state\n\n"), 1);
  EXPECT_TRUE(eventually([&] { return changed_events() == before + 1; }));
}

TEST_F(PushListenerPeerTest, ErrorsDoubleTheWaitUpToThirtySecondsAndACleanEndBringsItBackToFive) {
  struct Case {
    const char* name;
    json rule;
    std::vector<long> waits;
  };
  const std::vector<Case> cases = {
      {"refused", {{"path", "/api/push"}, {"status", 401}, {"body", "{}"}}, {5, 10, 20, 30, 30, 30}},
      {"server error", {{"path", "/api/push"}, {"status", 500}, {"body", ""}}, {5, 10, 20, 30}},
      {"cleanly closed", {{"path", "/api/push"}, {"stream", json::array({"event: state\n\n"})}}, {5, 5, 5, 5}},
      {"connection dropped", {{"path", "/api/push"}, {"drop", true}}, {5, 10, 20}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No kept-alive connection of an earlier case: curl would send a GET
    // again on a fresh one when a reused connection closes unanswered.
    fresh_state("case" + std::to_string(number++));
    sign_in();
    server_->reset();
    server_->script(c.rule);
    TestClock clock(static_cast<int>(c.waits.size()) - 1, 0ms);
    outbox::run_push_listener(state_, clock);
    EXPECT_EQ(clock.waits(), c.waits);
    EXPECT_EQ(push_requests(), static_cast<int>(c.waits.size()) - 1);
    // A failed connection opens no unreachable window.
    EXPECT_FALSE(gate::is_unreachable(*state_->gate));
  }
}

TEST_F(PushListenerPeerTest, WithoutASessionItOnlyWaitsWithTheDelayUnchanged) {
  TestClock clock(4, 0ms);
  outbox::run_push_listener(state_, clock);
  EXPECT_EQ(clock.waits(), (std::vector<long>{5, 5, 5, 5, 5}));
  EXPECT_EQ(push_requests(), 0);
}

TEST_F(PushListenerPeerTest, ALogoutEndsTheStreamWithinTwoSecondsAndNoneFollowsUntilASessionExists) {
  sign_in();
  server_->script(open_stream());
  TestClock& clock = start(100000);
  ASSERT_TRUE(stream_open());

  const double logged_out = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  gate::clear_session(*state_->gate);
  ASSERT_TRUE(eventually([&] { return !server_->streams()[0]["closed"].is_null(); }));
  // The tick is 2 s; a little room for the stand-in's own noticing.
  EXPECT_LT(server_->streams()[0]["closed"].get<double>() - logged_out, 2.5);

  // The listener keeps waking (every 20 ms here) but does not connect.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(push_requests(), 1);
  EXPECT_GT(clock.waits().size(), 10u);

  sign_in({{"vek_session", "s2"}});
  EXPECT_TRUE(eventually([&] { return push_requests() == 2; }));
  ASSERT_TRUE(stream_open());
  // The new stream carries the new session and delivers.
  EXPECT_EQ(server_->push("event: state\n\n"), 1);
  EXPECT_TRUE(eventually([&] { return changed_events() == 1; }));
}

TEST_F(PushListenerPeerTest, AnEpochMovedBeforeTheAnswerDropsTheRequest) {
  sign_in();
  // The answer's head waits until released; the session moves meanwhile.
  server_->script({{"path", "/api/push"}, {"hold", true}, {"stream", json::array()}, {"open", true}});
  TestClock& clock = start(100000);
  ASSERT_TRUE(eventually([&] { return server_->held() == 1; }));
  gate::next_session_epoch(*state_->gate);
  // The clean end brings the next attempt (same jar, new epoch) after 5 s.
  EXPECT_TRUE(eventually([&] { return push_requests() >= 2; }));
  server_->release();
  const std::vector<long> waits = clock.waits();
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[1], 5);
}

TEST_F(PushListenerPeerTest, TheRequestCarriesCookiesAcceptAndAProofButNothingElseOfTheGateway) {
  sign_in({{"b_zweite", "2"}, {"a_erste", "1"}, {"vek_session", "s1"}});
  const device::SharedDeviceKey key = device::create_device_key();
  ASSERT_TRUE(gate::load_device_key(*state_->gate, server::url_text(server_url()), key));
  server_->script(open_stream());
  // An unreachable window in force does not hold the stream back.
  gate::note_transport_error(*state_->gate, net::TransportError{net::TransportKind::connect, "weg", "weg", false},
                             state_->gate->session_epoch.load());
  ASSERT_TRUE(gate::is_unreachable(*state_->gate));
  const std::int64_t now = util::unix_now();
  start(100000);
  ASSERT_TRUE(stream_open());

  const json log = server_->log();
  // No clock reading before the stream, nothing but the stream.
  ASSERT_EQ(log.size(), 1u) << log.dump();
  const json& request = log[0];
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["path"], "/api/push");
  std::map<std::string, std::string> headers;
  for (const json& header : request["headers"]) headers[util::ascii_lower(header[0].get<std::string>())] = header[1];
  EXPECT_EQ(headers["cookie"], "a_erste=1; b_zweite=2; vek_session=s1");
  EXPECT_EQ(headers["accept"], "text/event-stream");
  EXPECT_EQ(headers.count("x-quelmar-client"), 0u);
  EXPECT_EQ(headers.count("origin"), 0u);
  ASSERT_EQ(headers.count("dpop"), 1u);
  const json items = json::array({{{"proof", headers["dpop"]},
                                   {"method", "GET"},
                                   {"url", server_->base_url() + "/api/push"},
                                   {"now", now},
                                   {"skew", 60},
                                   {"scalar_hex", util::encode_hex(device::scalar_bytes(*key))}}});
  EXPECT_EQ(test_support::verify_dpop_proofs(items), json::array({"ok"}));
}

}  // namespace
