#pragma once
// The commands of mailboxes at other providers: listing them
// (/app/accounts/list), adding one from the page's form (/app/accounts/add)
// or by the provider's sign-in page (/app/accounts/sign-in), and removing one
// (/app/accounts/remove). Each answers status 200 with a JSON object.

#include <cstdint>
#include <span>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace commands {

api::LocalReply run_accounts_list(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_accounts_add(api::State& state, std::span<const std::uint8_t> body);
// Waits for the user's sign-in in the browser (up to 300 s).
api::LocalReply run_accounts_sign_in(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_accounts_remove(api::State& state, std::span<const std::uint8_t> body);

}  // namespace commands
