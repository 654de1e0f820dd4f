#pragma once
// What follows a change of the server session: a switch of the active
// account, a logout (accepted, refused or not delivered), the removal of one
// account from the session, the bootstrap naming its user, a revoked device
// and the account list completed with the external accounts. They join the
// router's table through `register_session_follow_ups`; the operations below
// are shared with the session and server commands.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/state.hpp"
#include "providers/account/account.hpp"
#include "policy/policy.hpp"
#include "server/url.hpp"

namespace session {

// Puts the follow-ups of session changes and the revoked device's answer
// into the router's table (once per process).
void register_session_follow_ups();

// After a 401 that reports a revoked device (in the session of
// `start_epoch`): deletes the device key and binding, then moves to the next
// signed-in server and records the host, or wipes everything.
void device_revoked_follow_up(api::State& state, std::uint64_t start_epoch);

// The policy's server when it is an https URL; otherwise none.
std::optional<server::Url> policy_server_url(const api::State& state);

// Makes the server of the most recently seen login that is not signed out
// current (never the current server), else the first other signed-in server.
// Gives the chosen login's user ("" for a server chosen without a login), or
// nothing when no other server holds a session.
std::optional<std::string> switch_to_next_server(api::State& state);

// The list entries {"external":true,"id":…,"name":<e-mail>} of the accounts
// after the first `skip`, in their order.
std::vector<nlohmann::json> account_list_entries(const std::vector<providers::account::Account>& accounts,
                                                 std::size_t skip);

}  // namespace session
