/*
 * Switches the store and the shared session between a server account and device-only mode, and
 * wipes what ties the device to its accounts. The mode changes go through rekey_local_data, which
 * updates the store first and the session account after it, and then adjust the start view flags.
 */
#include "session/accounts.hpp"

#include <chrono>

#include "device/device_store.hpp"
#include "gate/saved_session.hpp"
#include "offline/accounts.hpp"

namespace session {

using api::SessionAccount;
using api::shell;
using api::State;

void rekey_local_data(State& state, std::string_view account, std::uint64_t epoch) {
  offline::rekey_store(*state.store, account);
  state.session_account.with([&](SessionAccount& current) { current = SessionAccount{std::string(account), epoch}; });
}

bool enter_local_mode(State& state, const std::vector<server::Url>& signed_in) {
  if (offline::is_local_mode(*state.store)) return true;
  // The refusal comes before anything is changed, so a false result leaves store and session as
  // they were.
  if (!gate::no_server_session(state.policy, signed_in)) return false;
  rekey_local_data(state, offline::local_account, state.gate->session_epoch.load());
  state.start_view_server_choice = false;
  state.start_view_mail = false;
  shell(state)->set_window_titles(std::nullopt);
  return true;
}

void leave_local_mode(State& state) {
  if (!offline::is_local_mode(*state.store)) return;
  rekey_local_data(state, "", state.gate->session_epoch.load());
  state.start_view_server_choice = true;
}

bool use_local_account(State& state, const std::vector<server::Url>& signed_in) {
  if (offline::is_local_mode(*state.store)) return true;
  // With servers signed in the mode is not touched; the result only tells whether the store has a
  // current account.
  if (signed_in.empty()) return enter_local_mode(state, signed_in);
  return !offline::current_account(*state.store).empty();
}

void delete_device_settings(offline::OfflineStore& store) {
  device::forget_all_device_keys(store);
  offline::delete_setting_family(store, device::push_sent_setting);
}

// Waits for the browsing data like the function below, so it must stay off the main thread too.
void forget_device_identity(State& state) {
  offline::wipe_local_data(*state.store);
  delete_device_settings(*state.store);
  state.device_revoked = false;
  clear_browsing_data_before_reply(state);
}

void clear_browsing_data_before_reply(State& state) {
  (void)shell(state)->clear_browsing_data().wait_for(std::chrono::seconds(10));
}

}  // namespace session
