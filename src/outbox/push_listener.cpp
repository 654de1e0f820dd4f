#include "outbox/push_listener.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "gate/gate.hpp"
#include "net/http.hpp"
#include "util/result.hpp"

namespace outbox {

using api::State;

namespace {

// For each length k of a partial match, the length of the longest proper
// prefix of the marker that is also a suffix of its first k bytes.
constexpr std::array<std::size_t, push_marker.size() + 1> marker_fallback() {
  std::array<std::size_t, push_marker.size() + 1> fallback{};
  std::size_t k = 0;
  for (std::size_t i = 1; i < push_marker.size(); ++i) {
    while (k > 0 && push_marker[i] != push_marker[k]) k = fallback[k];
    if (push_marker[i] == push_marker[k]) ++k;
    fallback[i + 1] = k;
  }
  return fallback;
}

constexpr auto fallback = marker_fallback();

}  // namespace

std::size_t PushBlocks::feed(std::span<const std::uint8_t> bytes) {
  // The blocks are read as lossy UTF-8; ASCII bytes come through such a
  // reading unchanged, so the marker is looked for in the bytes themselves.
  std::size_t found = 0;
  for (const std::uint8_t byte : bytes) {
    if (byte == '\n' && line_feed_) {
      if (marked_) ++found;
      matched_ = 0;
      marked_ = false;
      line_feed_ = false;
      continue;
    }
    line_feed_ = byte == '\n';
    if (marked_) continue;
    while (matched_ > 0 && byte != static_cast<std::uint8_t>(push_marker[matched_])) matched_ = fallback[matched_];
    if (byte == static_cast<std::uint8_t>(push_marker[matched_]) && ++matched_ == push_marker.size()) marked_ = true;
  }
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
  const auto moved = [&] { return gate.session_epoch.load() != start_epoch || (reading && !gate::has_session(gate)); };
  PushBlocks blocks;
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
        blocks = PushBlocks();
        reading = true;
        break;
      case net::StreamPiece::Kind::chunk:
        // Blocks that come faster than the page takes them join the change
        // event still waiting (api::push_event).
        for (std::size_t n = blocks.feed(piece->chunk); n > 0; --n) api::push_event(state, {{"kind", "changed"}});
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
