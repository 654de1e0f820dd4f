#pragma once
// The gateway to the user's server. Only the session epoch exists so far;
// the server, client, cookie jar, device key and the unreachable window join
// it with the gateway itself.

#include <atomic>
#include <cstdint>

namespace gate {

struct Gate {
  // Counts changes of the session; work that remembered another value
  // belongs to a session that has moved.
  std::atomic<std::uint64_t> session_epoch{0};
};

}  // namespace gate
