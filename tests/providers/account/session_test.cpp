#include "providers/account/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the jobs of a queue did, in order.
class Record {
 public:
  void add(int value) {
    std::lock_guard guard(lock_);
    values_.push_back(value);
    changed_.notify_all();
  }
  bool wait(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 60s, [&] { return values_.size() >= count; });
  }
  std::vector<int> values() {
    std::lock_guard guard(lock_);
    return values_;
  }
  // Whether two jobs ever ran at once is seen by `busy`.
  std::mutex busy;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> values_;
};

TEST(SerialQueue, JobsRunOneAtATimeInTheOrderPosted) {
  providers::account::SerialQueue queue;
  Record record;
  constexpr int jobs = 200;
  for (int i = 0; i < jobs; ++i) {
    queue.post([&record, i] {
      // A second job at the same time would find the lock taken.
      ASSERT_TRUE(record.busy.try_lock());
      if (i % 20 == 0) std::this_thread::sleep_for(1ms);
      record.busy.unlock();
      record.add(i);
    });
    // Now and then the queue runs dry, so its thread ends and another starts.
    if (i % 50 == 49) {
      ASSERT_TRUE(record.wait(static_cast<std::size_t>(i + 1)));
    }
  }
  ASSERT_TRUE(record.wait(jobs));
  std::vector<int> expected(jobs);
  for (int i = 0; i < jobs; ++i) expected[i] = i;
  EXPECT_EQ(record.values(), expected);
}

TEST(SerialQueue, AJobPostedByAJobRunsAfterItAndAThrowingJobStopsNothing) {
  providers::account::SerialQueue queue;
  Record record;
  queue.post([&] {
    queue.post([&] { record.add(3); });
    record.add(1);
  });
  queue.post([] { throw std::runtime_error("kaputt"); });
  queue.post([&] { record.add(2); });
  ASSERT_TRUE(record.wait(3));
  EXPECT_EQ(record.values(), (std::vector<int>{1, 2, 3}));
}

}  // namespace
