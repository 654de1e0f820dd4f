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

// Cuts every complete block (everything up to and including two
// consecutive line feeds) off the front of the buffer, leaving the rest,
// and returns how many of them name the state event. Only two line feeds
// separate blocks; "\r\n\r\n" does not.
std::size_t cut_state_blocks(std::vector<std::uint8_t>& buffer);

// The delay after an attempt: 5 s after a clean end, else twice the last
// one, at most 30 s.
std::chrono::seconds next_push_delay(std::chrono::seconds delay, bool clean);

// The listener's loop; returns when the clock ends it.
void run_push_listener(const std::shared_ptr<api::State>& state, TaskClock& clock);

}  // namespace outbox
