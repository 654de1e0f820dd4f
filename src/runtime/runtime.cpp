#include "runtime/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace runtime {
namespace {

class Pool {
 public:
  explicit Pool(std::size_t threads) {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      workers_.emplace_back([this] { work(); });
    }
  }

  // The pool lives until the process ends; workers are detached so that exit
  // does not wait for tasks still blocked on the network.
  ~Pool() = delete;

  void push(Task task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  std::size_t size() const { return workers_.size(); }

 private:
  void work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run_guarded(task);
    }
  }

  static void run_guarded(const Task& task) {
    try {
      task();
    } catch (...) {
      // A failing task affects only its own request.
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  std::vector<std::jthread> workers_;
};

Pool& pool() {
  static Pool* shared = [] {
    const std::size_t hw = std::thread::hardware_concurrency();
    return new Pool(std::clamp<std::size_t>(hw, 4, 16));
  }();
  return *shared;
}

}  // namespace

void spawn(Task task) { pool().push(std::move(task)); }

void spawn_blocking(Task job) {
  std::thread([job = std::move(job)] {
    try {
      job();
    } catch (...) {
    }
  }).detach();
}

std::size_t worker_count() { return pool().size(); }

}  // namespace runtime
