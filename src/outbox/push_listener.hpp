#pragma once
// The push listener: while the gateway holds a session it keeps one event
// stream ("/api/push") open to the current server and turns every block
// that names the state event into the page event {"kind":"changed"}, so
// the page refreshes without polling. Errors only lengthen the wait before
// the next attempt (5 s, doubled after each error up to 30 s, back to 5 s
// after a clean end); a session change ends the stream within one tick.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "api/state.hpp"
#include "outbox/tasks.hpp"

namespace outbox {

inline constexpr std::chrono::seconds push_first_delay{5};
inline constexpr std::chrono::seconds push_delay_limit{30};
// How often a waiting stream looks at the session.
inline constexpr std::chrono::seconds push_tick{2};
inline constexpr std::string_view push_path = "/api/push";
inline constexpr std::string_view push_marker = "event: stat";

// Cuts the stream into blocks (everything up to and including two
// consecutive line feeds; "\r\n\r\n" does not separate) while it arrives and
// counts those that name the state event. It keeps only what it needs of
// the block still open (whether the marker was seen, how much of it the
// last bytes began, whether the last byte was a line feed), so its memory
// stays the same whatever the server sends, a block that never ends
// included.
class PushBlocks {
 public:
  // Reads the next bytes of the stream; the count of blocks they completed
  // that name the state event.
  std::size_t feed(std::span<const std::uint8_t> bytes);

 private:
  std::size_t matched_ = 0;  // marker bytes the open block's last bytes match
  bool marked_ = false;      // the open block holds the marker
  bool line_feed_ = false;   // the open block's last byte is a line feed
};

// The delay after an attempt: 5 s after a clean end, else twice the last
// one, at most 30 s.
std::chrono::seconds next_push_delay(std::chrono::seconds delay, bool clean);

// The listener's loop; returns when the clock ends it.
void run_push_listener(const std::shared_ptr<api::State>& state, TaskClock& clock);

}  // namespace outbox
