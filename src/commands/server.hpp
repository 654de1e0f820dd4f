#pragma once
// The server commands: which server the installation uses (/app/server),
// looking one up from an e-mail address (/app/server/find), testing one
// (/app/server/check) and making one the installation's server
// (/app/server/use). Each answers status 200 with a JSON object.

#include <cstdint>
#include <span>
#include <string_view>

#include "api/reply.hpp"
#include "api/state.hpp"
#include "session/workflow.hpp"

namespace commands {

api::LocalReply run_server(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_server_find(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_server_check(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_server_use(api::State& state, std::span<const std::uint8_t> body);
// /app/local/use: device-only mode when device-only mailboxes exist (or the
// mode is already on): {"status":"ok"}, "unavailable" when a server session
// or the policy keeps it off, "none" without such mailboxes.
api::LocalReply run_local_use(api::State& state, std::span<const std::uint8_t> body);

// /app/server/find asking those places (tests name their own).
api::LocalReply find_server(api::State& state, std::span<const std::uint8_t> body,
                            const session::DiscoveryPlaces& places);

}  // namespace commands
