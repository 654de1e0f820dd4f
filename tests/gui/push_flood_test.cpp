// The real program while its server floods the push stream: the page keeps
// answering, gets its change signals one at a time, and the memory of the
// process tree stays near where it was.
#include "tests/gui/page_helpers.hpp"
#include "tests/gui/push_flood.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PushFloodTest : public gui_test::StandInAppTest {
 protected:
  static void SetUpTestSuite() {
    start_server();
    start_program();
  }
  // The time a local command takes from the page, or none when it failed.
  static std::optional<Clock::duration> command_time() {
    const auto start = Clock::now();
    const nlohmann::json reply = gui_test::page_call(*driver_, "POST", "/app/status");
    if (reply["status"] != 200) return std::nullopt;
    return Clock::now() - start;
  }
};

TEST_F(PushFloodTest, AFloodingStreamFreezesNeitherThePageNorTheMemory) {
  ASSERT_TRUE(gui_test::page_rendered(*driver_));
  ASSERT_NO_FATAL_FAILURE(sign_in("vek_session=anna1", "anna@example.org"));
  // The listener's first stream: quiet, to take the idle figure with it open.
  server_->script(gui_test::flood_rule(0ms));
  ASSERT_TRUE(gui_test::poll_until([] { return !server_->requests_to("/api/push").empty(); }, 30s));
  const std::optional<pid_t> program = gui_test::program_pid();
  ASSERT_TRUE(program);
  std::this_thread::sleep_for(2s);
  const long idle = gui_test::tree_pss_kib(*program);
  const long signals_before = gui_test::page_signals(*driver_);

  // Three seconds of state blocks on the next stream (a reset ends this one;
  // the listener comes back after 5 s).
  server_->reset();
  server_->script(gui_test::flood_rule(3000ms));
  ASSERT_TRUE(gui_test::poll_until([] { return !server_->requests_to("/api/push").empty(); }, 30s));
  const auto flood_end = Clock::now() + 4s;
  Clock::duration slowest{};
  while (Clock::now() < flood_end) {
    const std::optional<Clock::duration> took = command_time();
    ASSERT_TRUE(took);
    slowest = std::max(slowest, *took);
  }
  // The page answered all along (frozen, it took over 20 s).
  EXPECT_LT(slowest, 3s);
  std::this_thread::sleep_for(2s);
  const std::optional<Clock::duration> after = command_time();
  ASSERT_TRUE(after);
  EXPECT_LT(*after, 1s);

  // The page was told of the changes, in far fewer signals than blocks.
  const long signals = gui_test::page_signals(*driver_) - signals_before;
  EXPECT_GT(signals, 0);
  EXPECT_LT(signals, 5000);
  const long flooded = gui_test::tree_pss_kib(*program);
  EXPECT_LT(flooded, idle * 3 / 2) << "idle " << idle << " KiB, after the flood " << flooded << " KiB";
}

}  // namespace
