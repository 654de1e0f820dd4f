// Each case runs in a process of its own (ctest), so the runtime starts
// without threads and with its default idle limit.
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls `holds` until it is true; false when it stays false for long (a
// loaded machine passes, a lost job fails instead of hanging).
bool eventually(const std::function<bool()>& holds) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Counts finished jobs; `wait` is true once `count` are in.
class Finished {
 public:
  void one() {
    std::lock_guard guard(lock_);
    ++count_;
    changed_.notify_all();
  }
  bool wait(int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 60s, [&] { return count_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Each job waits until every job of the round has started: a job held back
// behind another blocking job would leave them all waiting.
void run_round_that_needs_all_at_once(int jobs) {
  std::mutex lock;
  std::condition_variable all_in;
  int started = 0;
  Finished finished;
  for (int i = 0; i < jobs; ++i) {
    runtime::spawn_blocking([&] {
      {
        std::unique_lock guard(lock);
        ++started;
        all_in.notify_all();
        all_in.wait_for(guard, 60s, [&] { return started == jobs; });
      }
      finished.one();
    });
  }
  ASSERT_TRUE(finished.wait(jobs));
  std::lock_guard guard(lock);
  EXPECT_EQ(started, jobs);
}

TEST(BlockingJobs, JobsThatWaitForEachOtherAllRun) {
  run_round_that_needs_all_at_once(64);
  // Again with the idle threads of the first round and new ones mixed.
  ASSERT_TRUE(eventually([] { return runtime::idle_blocking_threads() > 0; }));
  run_round_that_needs_all_at_once(100);
}

TEST(BlockingJobs, AJobWaitingForALaterOneIsNotStarvedByIdleThreads) {
  // One idle thread; the first job takes it and waits for the second.
  Finished warm;
  runtime::spawn_blocking([&] { warm.one(); });
  ASSERT_TRUE(warm.wait(1));
  ASSERT_TRUE(eventually([] { return runtime::idle_blocking_threads() == 1; }));
  std::atomic<bool> second_ran = false;
  Finished finished;
  runtime::spawn_blocking([&] {
    eventually([&] { return second_ran.load(); });
    finished.one();
  });
  runtime::spawn_blocking([&] {
    second_ran = true;
    finished.one();
  });
  ASSERT_TRUE(finished.wait(2));
}

TEST(BlockingJobs, SequentialJobsReuseTheIdleThread) {
  std::set<std::thread::id> threads;
  std::mutex lock;
  for (int i = 0; i < 20; ++i) {
    Finished finished;
    runtime::spawn_blocking([&] {
      {
        std::lock_guard guard(lock);
        threads.insert(std::this_thread::get_id());
      }
      finished.one();
    });
    ASSERT_TRUE(finished.wait(1));
    ASSERT_TRUE(eventually([] { return runtime::idle_blocking_threads() == 1; }));
  }
  EXPECT_EQ(threads.size(), 1U);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(BlockingJobs, WhatAJobCapturedIsReleasedBeforeTheThreadWaitsAgain) {
  auto route = std::make_shared<int>(7);
  const std::weak_ptr<int> watched = route;
  Finished finished;
  runtime::spawn_blocking([route = std::move(route), &finished] {
    EXPECT_EQ(*route, 7);
    finished.one();
  });
  ASSERT_TRUE(finished.wait(1));
  ASSERT_TRUE(eventually([] { return runtime::idle_blocking_threads() == 1; }));
  EXPECT_TRUE(watched.expired());

  // And on a reused thread.
  auto again = std::make_shared<int>(8);
  const std::weak_ptr<int> watched_again = again;
  Finished second;
  runtime::spawn_blocking([again = std::move(again), &second] { second.one(); });
  ASSERT_TRUE(second.wait(1));
  ASSERT_TRUE(eventually([] { return runtime::idle_blocking_threads() == 1; }));
  EXPECT_TRUE(watched_again.expired());
}

TEST(BlockingJobs, AThrowingJobEndsOnlyItself) {
  Finished finished;
  runtime::spawn_blocking([&] {
    finished.one();
    throw std::runtime_error("kaputt");
  });
  ASSERT_TRUE(finished.wait(1));
  runtime::spawn_blocking([&] { finished.one(); });
  ASSERT_TRUE(finished.wait(2));
}

TEST(BlockingJobs, IdleThreadsEndAfterTheLimit) {
  runtime::set_blocking_idle_limit(50ms);
  Finished finished;
  for (int i = 0; i < 4; ++i) runtime::spawn_blocking([&] { finished.one(); });
  ASSERT_TRUE(finished.wait(4));
  EXPECT_TRUE(eventually([] { return runtime::idle_blocking_threads() == 0; }));
  // A job after they ended starts a thread of its own.
  runtime::spawn_blocking([&] { finished.one(); });
  EXPECT_TRUE(finished.wait(5));
}

TEST(BlockingJobs, NoJobIsLostAmongManyParallelOnes) {
  // Short idle limit, so threads end while others are handed jobs.
  runtime::set_blocking_idle_limit(1ms);
  constexpr int senders = 8;
  constexpr int per_sender = 500;
  std::atomic<int> ran = 0;
  Finished finished;
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < per_sender; ++i) {
        // Every tenth job queues one more from inside a job.
        runtime::spawn_blocking([&, nested = (i % 10 == 0), s, i] {
          if (nested) {
            runtime::spawn_blocking([&] {
              ++ran;
              finished.one();
            });
          }
          if ((s + i) % 50 == 0) std::this_thread::sleep_for(2ms);
          ++ran;
          finished.one();
        });
        if (i % 100 == 0) std::this_thread::sleep_for(3ms);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  constexpr int expected = senders * per_sender + senders * per_sender / 10;
  ASSERT_TRUE(finished.wait(expected));
  EXPECT_EQ(ran.load(), expected);
}

TEST(WorkerPool, RunsEveryTask) {
  Finished finished;
  for (int i = 0; i < 200; ++i) runtime::spawn([&] { finished.one(); });
  EXPECT_TRUE(finished.wait(200));
  EXPECT_GE(runtime::worker_count(), 4U);
}

}  // namespace
