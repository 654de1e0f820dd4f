/*
 * Passes update checks and installs to the desktop shell and waits for its answer, unless the
 * policy turns updates off.
 */
#include "commands/update.hpp"

#include "api/shell.hpp"
#include "outbox/tasks.hpp"

namespace commands {

api::LocalReply run_update_check(api::State& state, std::span<const std::uint8_t>) {
  if (state.policy.disable_updates) return api::json_value_response({{"available", false}, {"managed", true}});
  std::string channel = outbox::resolve_update_channel(state);
  // get() blocks this thread until the shell's job has finished, and rethrows an exception stored
  // in the future.
  return api::json_value_response(api::shell(state)->check_update(std::move(channel)).get());
}

// An install that succeeds restarts the program and never comes back here.
api::LocalReply run_update_install(api::State& state, std::span<const std::uint8_t>) {
  if (state.policy.disable_updates) return api::json_value_response({{"error", "managed"}, {"ok", false}});
  return api::json_value_response(api::shell(state)->install_update().get());
}

}  // namespace commands
