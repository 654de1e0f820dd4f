// Test support: calls sent through the scheme handler and the router's
// asynchronous path, and their replies collected by label in the order they
// came. Header-only, for tests that already link the api module.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/router.hpp"
#include "api/scheme.hpp"
#include "tests/support/replies.hpp"

namespace test_support {

// Replies of the scheme handler and the router.
using AsyncReplies = Replies<api::LocalReply>;

// The path of the desktop's scheme handler: its checks (the app marker is
// sent), then the router that holds no thread while a server thinks.
inline void serve_async(const std::shared_ptr<api::State>& state, const std::string& method, const std::string& path,
                        const std::string& body, api::ReplyTo done) {
  api::handle_scheme_request(
      api::SchemeRequest{method,
                         "quelmar://localhost" + path,
                         {{"X-Quelmar-App", "1"}},
                         std::vector<std::uint8_t>(body.begin(), body.end())},
      [state](api::ApiCall call, api::ReplyTo reply) {
        api::route_api_async(state, std::move(call), std::move(reply));
      },
      std::move(done));
}

}  // namespace test_support
