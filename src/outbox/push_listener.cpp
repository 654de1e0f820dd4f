#include "outbox/push_listener.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "gate/gate.hpp"
#include "net/http.hpp"
#include "util/result.hpp"

namespace outbox {

using api::State;

std::size_t cut_state_blocks(std::vector<std::uint8_t>& buffer) {
  // The blocks are read as lossy UTF-8; ASCII bytes come through such a
  // reading unchanged, so the marker is looked for in the bytes themselves.
  constexpr std::string_view separator = "\n\n";
  std::size_t found = 0;
  auto begin = buffer.begin();
  for (;;) {
    const auto end = std::search(begin, buffer.end(), separator.begin(), separator.end());
    if (end == buffer.end()) break;
    const auto block_end = end + static_cast<std::ptrdiff_t>(separator.size());
    if (std::search(begin, block_end, push_marker.begin(), push_marker.end()) != block_end) ++found;
    begin = block_end;
  }
  buffer.erase(buffer.begin(), begin);
  return found;
}

std::chrono::seconds next_push_delay(std::chrono::seconds delay, bool clean) {
  return clean ? push_first_delay : std::min(delay * 2, push_delay_limit);
}

namespace {

// One connection attempt until its end: nothing for a clean end (the body
// ended, or the session moved and the stream was dropped), else the error.
util::Result<void> listen_once(State& state) {
  gate::Gate& gate = *state.gate;
  util::Result<gate::GateStream> opened = gate::open_gate_stream(gate, push_path, "text/event-stream");
  if (!opened) return util::Failure{opened.failure()};
  net::Stream& stream = *opened.value().stream;
  const std::uint64_t start_epoch = opened.value().start_epoch;
  bool reading = false;  // the head arrived
  // The session moved: before the head only the epoch counts, once the
  // stream is read the session must also still exist.
  const auto moved = [&] {
    return gate.session_epoch.load() != start_epoch || (reading && !gate::has_session(gate));
  };
  std::vector<std::uint8_t> buffer;
  for (;;) {
    std::optional<net::StreamPiece> piece = stream.next(push_tick);
    if (!piece) {
      if (moved()) {
        stream.drop();
        return {};
      }
      continue;
    }
    switch (piece->kind) {
      case net::StreamPiece::Kind::head:
        if (piece->status < 200 || piece->status > 299) {
          stream.drop();
          return util::Failure{"status " + std::to_string(piece->status)};
        }
        buffer.clear();
        reading = true;
        break;
      case net::StreamPiece::Kind::chunk:
        buffer.insert(buffer.end(), piece->chunk.begin(), piece->chunk.end());
        for (std::size_t n = cut_state_blocks(buffer); n > 0; --n) api::push_event(state, {{"kind", "changed"}});
        break;
      case net::StreamPiece::Kind::end:
        if (piece->error) return util::Failure{piece->error->text};
        return {};
    }
    if (moved()) {
      stream.drop();
      return {};
    }
  }
}

}  // namespace

void run_push_listener(const std::shared_ptr<State>& state, TaskClock& clock) {
  std::chrono::seconds delay = push_first_delay;
  while (clock.wait(delay)) {
    if (!gate::has_session(*state->gate)) continue;
    // Errors are not reported: they only lengthen the delay.
    delay = next_push_delay(delay, listen_once(*state).ok());
  }
}

}  // namespace outbox
