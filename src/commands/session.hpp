#pragma once
// The session commands: the known accounts with their state
// (/app/session/list), making one active (/app/session/activate), signing an
// account out of a resting server (/app/session/signout), forgetting one
// (/app/session/forget) and preparing the sign-in of a further account
// (/app/session/add). The steps themselves are the session module's
// (session/workflow.hpp).

#include <cstdint>
#include <span>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace commands {

api::LocalReply run_session_list(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_session_activate(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_session_signout(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_session_forget(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_session_add(api::State& state, std::span<const std::uint8_t> body);

}  // namespace commands
