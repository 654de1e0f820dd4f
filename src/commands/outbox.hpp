#pragma once
// The outbox commands: send the waiting rows now, retry a failed row, delete
// a row, and keep the texts of the notice about mail that waits for a
// sign-in. Every outcome is answered with status 200.

#include <cstdint>
#include <span>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace commands {

api::LocalReply run_outbox_flush(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_outbox_retry(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_outbox_delete(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_outbox_notice(api::State& state, std::span<const std::uint8_t> body);

}  // namespace commands
