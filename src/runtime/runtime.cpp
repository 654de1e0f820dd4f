#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace runtime {
namespace {

void run_guarded(const Task& task) {
  try {
    task();
  } catch (...) {
    // A failing task affects only its own request.
  }
}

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

// Threads for blocking jobs: a job goes to an idle thread when there is one,
// else to a new thread, so no job ever waits for another to end. A thread
// that stayed idle for `idle_limit` ends.
class BlockingThreads {
 public:
  ~BlockingThreads() = delete;

  void run(Task job) {
    std::shared_ptr<Idle> taker;
    {
      std::lock_guard guard(mutex_);
      if (!idle_.empty()) {
        // The most recently idle thread takes it, so the others can time out.
        taker = std::move(idle_.back());
        idle_.pop_back();
        taker->job = std::move(job);
      }
    }
    if (taker) {
      // Woken after the lock is let go, so the taker does not wake only to
      // wait for it; the slot stays alive through this handle.
      taker->wake.notify_one();
      return;
    }
    try {
      std::thread([this, job = std::move(job)]() mutable { serve(std::move(job)); }).detach();
    } catch (...) {
      // No thread to be had: the job does not run.
    }
  }

  void set_idle_limit(std::chrono::milliseconds limit) {
    std::lock_guard guard(mutex_);
    idle_limit_ = limit;
  }

  std::size_t idle_count() {
    std::lock_guard guard(mutex_);
    return idle_.size();
  }

 private:
  // A waiting thread's slot, shared with `run` while it hands a job over.
  struct Idle {
    std::condition_variable wake;
    std::optional<Task> job;
  };

  void serve(Task first) {
    run_guarded(first);
    // Nothing a job captured outlives the job: the route, its reply and the
    // state it holds are released before the thread waits for the next one.
    first = nullptr;
    const auto slot = std::make_shared<Idle>();
    for (;;) {
      std::unique_lock lock(mutex_);
      idle_.push_back(slot);
      const bool handed = slot->wake.wait_for(lock, idle_limit_, [&slot] { return slot->job.has_value(); });
      if (!handed) {
        // Still listed, as only `run` takes a slot off the list and hands
        // it a job in the same step.
        std::erase(idle_, slot);
        return;
      }
      Task job = std::move(*slot->job);
      slot->job.reset();
      lock.unlock();
      run_guarded(job);
    }
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Idle>> idle_;
  std::chrono::milliseconds idle_limit_{30000};
};

BlockingThreads& blocking_threads() {
  static BlockingThreads* shared = new BlockingThreads();
  return *shared;
}

}  // namespace

void spawn(Task task) { pool().push(std::move(task)); }

void spawn_blocking(Task job) { blocking_threads().run(std::move(job)); }

std::size_t worker_count() { return pool().size(); }

std::size_t idle_blocking_threads() { return blocking_threads().idle_count(); }

void set_blocking_idle_limit(std::chrono::milliseconds limit) { blocking_threads().set_idle_limit(limit); }

}  // namespace runtime
