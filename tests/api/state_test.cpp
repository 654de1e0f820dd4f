/*
 * Checks a bare api::State on a store in a temporary directory, without a server or a real
 * desktop. Events travel from push_event into one queue, the installed shell is signalled for each
 * push, and take_events hands over the whole queue and leaves it empty. A separate counter of
 * session switches follows the lifetime of SwitchInFlight objects. Every test gets a new state
 * from the fixture, so a shell or an event left by one test cannot reach another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/state.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/state_fixture.hpp"

namespace {
using test_support::RecordingShell;

// Stands in for the desktop: counts the page signals, and inside each one
// uses the state the way the page's answer would, which would deadlock if
// push_event still held a lock of the state.
std::shared_ptr<RecordingShell> signalling_shell(api::State& state) {
  auto desktop = std::make_shared<RecordingShell>();
  // A plain reference, because the state will hold this shell once it is installed: an owning
  // pointer here would form a cycle and neither would be freed. The shell may therefore signal
  // only while the state lives.
  desktop->on_app_events = [&state] {
    api::shell(state);
    state.event_queue.with([](std::vector<nlohmann::json>&) {});
  };
  return desktop;
}

namespace fs = std::filesystem;

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quelmar-state-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto store = offline::open_store((dir_ / "offline.db").string(), std::nullopt);
    ASSERT_TRUE(store.ok());
    auto gate = test_support::unconfigured_gate();
    // Set before the state is built, and not zero, so that a 7 in the session account can only
    // have come from the gate.
    gate->session_epoch = 7;
    state_ = std::make_shared<api::State>(policy::Policy{}, gate, store.value(), false);
  }
  void TearDown() override {
    // Lets go of the state and its open store before the directory with the database is deleted.
    state_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::shared_ptr<api::State> state_;
};

TEST_F(StateTest, StartsWithThePlaceholderShellAndItsFirstValues) {
  api::State& state = *state_;
  EXPECT_NE(dynamic_cast<api::NoShell*>(api::shell(state).get()), nullptr);
  EXPECT_EQ(state.bridge.store, state.store);
  state.session_account.with([](api::SessionAccount& account) {
    EXPECT_EQ(account.account_key, "");
    EXPECT_EQ(account.session_epoch, 7u);
  });
  EXPECT_TRUE(state.online);
  EXPECT_FALSE(state.background);
  for (const auto* flag : {&state.device_revoked, &state.start_view_server_choice, &state.start_view_mail,
                           &state.adding_account, &state.prefetch_running, &state.outbox_notice_shown}) {
    EXPECT_FALSE(flag->load());
  }
  EXPECT_EQ(state.switch_counter, 0u);
}

TEST_F(StateTest, EventsPushedBeforeTheDesktopShellStayQueued) {
  api::push_event(*state_, {{"kind", "compose"}, {"to", "a@example.org"}});
  api::push_event(*state_, {{"kind", "changed"}});
  const auto events = api::take_events(*state_);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["kind"], "compose");
  EXPECT_EQ(events[1]["kind"], "changed");
  EXPECT_TRUE(api::take_events(*state_).empty());
}

TEST_F(StateTest, EveryPushSignalsTheInstalledShellWithoutHoldingALock) {
  auto desktop = signalling_shell(*state_);
  api::install_shell(*state_, desktop);
  EXPECT_EQ(api::shell(*state_), desktop);
  api::push_event(*state_, {{"kind", "update"}});
  api::push_event(*state_, {{"kind", "notification"}});
  // One signal for each push, even though nobody took the first event before the second came.
  EXPECT_EQ(desktop->signals, 2);
  EXPECT_EQ(api::take_events(*state_).size(), 2u);
}

// Producers push while a drain takes the queue over and over: every event
// must come out exactly once, each producer's events in the order pushed.
TEST_F(StateTest, ConcurrentProducersAndADrainLoseAndRepeatNothing) {
  auto desktop = signalling_shell(*state_);
  api::install_shell(*state_, desktop);
  constexpr int producers = 8;
  constexpr int per_producer = 4000;
  std::atomic<int> running{producers};
  std::vector<nlohmann::json> drained;

  std::thread drain([&] {
    while (running.load() > 0) {
      // Until the join only this thread touches drained, so the vector needs no lock of its own.
      for (auto& event : api::take_events(*state_)) drained.push_back(std::move(event));
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < per_producer; ++i) api::push_event(*state_, {{"kind", "message"}, {"p", p}, {"i", i}});
      --running;
    });
  }
  for (auto& thread : threads) thread.join();
  drain.join();
  // Producers may push their last events after the drain's last take and then bring running to 0;
  // the loop ends without seeing those, and they are collected here.
  for (auto& event : api::take_events(*state_)) drained.push_back(std::move(event));

  ASSERT_EQ(drained.size(), static_cast<std::size_t>(producers * per_producer));
  std::vector<int> next(producers, 0);
  for (const auto& event : drained) {
    const int p = event["p"];
    // With 5 expected, a lost event would show up as 6 and a repeated one as 4.
    ASSERT_EQ(event["i"], next[static_cast<std::size_t>(p)]) << "producer " << p;
    ++next[static_cast<std::size_t>(p)];
  }
  EXPECT_EQ(desktop->signals, producers * per_producer);
}

TEST_F(StateTest, ASwitchInFlightLowersTheCounterOnceHoweverItEnds) {
  {
    api::SwitchInFlight outer(*state_);
    EXPECT_EQ(state_->switch_counter, 1u);
    try {
      api::SwitchInFlight inner(*state_);
      EXPECT_EQ(state_->switch_counter, 2u);
      // Unwinding destroys inner before the handler runs: the counter goes 1, 2, 1 and, after
      // outer, 0.
      throw std::runtime_error("Zeitueberschreitung");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(state_->switch_counter, 1u);
  }
  EXPECT_EQ(state_->switch_counter, 0u);
}

}  // namespace
