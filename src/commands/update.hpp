#pragma once
// The update commands: check for and install a new version through the
// desktop's updater; under the policy DisableUpdates both answer at once
// without asking it.

#include <cstdint>
#include <span>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace commands {

api::LocalReply run_update_check(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_update_install(api::State& state, std::span<const std::uint8_t> body);

}  // namespace commands
