#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace api {

// The mail body prefetch's template: the message id and the request body
// from which further body requests are built.
struct PrefetchTemplate {
  std::string message_id;
  std::vector<std::uint8_t> body;
};

}  // namespace api
