// Test support: calls sent through the scheme handler and the router's
// asynchronous path, and their replies collected by label in the order they
// came. Header-only, for tests that already link the api module.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/router.hpp"
#include "api/scheme.hpp"

namespace test_support {

class AsyncReplies {
 public:
  api::ReplyTo slot(std::string label) {
    return [this, label](api::LocalReply reply) {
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
  api::LocalReply get(const std::string& label) {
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
  std::map<std::string, api::LocalReply> replies_;
};

// The path of the desktop's scheme handler: its checks (the app marker is
// sent), then the router that holds no thread while a server thinks.
inline void serve_async(const std::shared_ptr<api::State>& state, const std::string& method, const std::string& path,
                        const std::string& body, api::ReplyTo done) {
  api::handle_scheme_request(
      api::SchemeRequest{method, "quelmar://localhost" + path, {{"X-Quelmar-App", "1"}},
                         std::vector<std::uint8_t>(body.begin(), body.end())},
      [state](api::ApiCall call, api::ReplyTo reply) { api::route_api_async(state, std::move(call), std::move(reply)); },
      std::move(done));
}

}  // namespace test_support
