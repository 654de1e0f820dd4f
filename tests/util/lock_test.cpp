/*
 * Checks that the lock wrappers let one thread at a time change the value, and that an exception
 * leaving a callback ends the process with the lock's name on standard error.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/lock.hpp"

namespace {

TEST(Locked, SerialisesUpdatesFromManyThreads) {
  util::Locked<long> counter("Speicher", 0L);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) counter.with([](long& value) { ++value; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.with([](long& value) { return value; }), 80000);
}

using LockDeathTest = ::testing::Test;

TEST_F(LockDeathTest, AFailureWhileHoldingTheLockEndsTheProcessWithItsText) {
  // This style starts the test program afresh for each death check instead of only forking, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  util::Locked<std::string> queue("Ereignisse");
  EXPECT_DEATH(queue.with([](std::string&) -> int { throw std::runtime_error("half done"); }), "^Ereignisse\n$");

  util::SharedLocked<int> shell("Schale", 1);
  EXPECT_DEATH(shell.write([](int&) -> int { throw std::bad_alloc(); }), "^Schale\n$");
  EXPECT_DEATH(shell.read([](const int&) -> int { throw std::logic_error("impossible"); }), "^Schale\n$");
}

}  // namespace
