#pragma once
// The account operations that work on the shared state: making an account
// current, device-only mode, and forgetting the device identity. Where the
// gateway's signed-in servers are needed the caller passes them
// (`gate::signed_in_servers`).

#include <cstdint>
#include <string_view>
#include <vector>

#include "api/state.hpp"
#include "server/url.hpp"

namespace session {

// Makes the account current in the store, moves unowned and device-only
// data to it, and sets the session account to (account, epoch).
void rekey_local_data(api::State& state, std::string_view account, std::uint64_t epoch);

// True when the store is (now) in device-only mode.
bool enter_local_mode(api::State& state, const std::vector<server::Url>& signed_in);
void leave_local_mode(api::State& state);
bool use_local_account(api::State& state, const std::vector<server::Url>& signed_in);

// Deletes every device key, binding and push marker (of all servers).
void delete_device_settings(offline::OfflineStore& store);

// Drops the windows' browsing data and waits until WebKit has done so (ten
// seconds at most): a clearing still under way would also wipe what the page
// stores after the reply that follows. Not on the main thread.
void clear_browsing_data_before_reply(api::State& state);

// Wipes all local data, deletes every device key, binding and push marker,
// clears the device-revoked flag and the windows' browsing data. The key
// loaded in the gateway stays.
void forget_device_identity(api::State& state);

}  // namespace session
