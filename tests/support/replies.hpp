// Test support: answers that arrive on other threads (completions, reply
// callbacks), collected by label in the order they came. Header-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

template <class Reply>
class Replies {
 public:
  // The callback that files its answer under `label`.
  std::function<void(Reply)> slot(std::string label) {
    return [this, label](Reply reply) {
      std::lock_guard guard(lock_);
      order_.push_back(label);
      replies_.emplace(label, std::move(reply));
      arrived_.notify_all();
    };
  }
  // Waits (generously, so a loaded machine passes) until `count` replies
  // are in; false when they do not come.
  bool wait_for(std::size_t count) {
    std::unique_lock guard(lock_);
    return arrived_.wait_for(guard, std::chrono::seconds(300), [&] { return replies_.size() >= count; });
  }
  bool has(const std::string& label) {
    std::lock_guard guard(lock_);
    return replies_.contains(label);
  }
  Reply get(const std::string& label) {
    std::lock_guard guard(lock_);
    return replies_.at(label);
  }
  std::vector<std::string> order() {
    std::lock_guard guard(lock_);
    return order_;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> order_;
  std::map<std::string, Reply> replies_;
};

}  // namespace test_support
