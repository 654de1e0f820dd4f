/*
 * Switches the current server and sends single API requests to where they can be answered. A
 * switch changes the gateway first and derives the rest from it: the empty account key, the device
 * key, the stored setting and the window titles. A request goes to the external accounts' bridge
 * or through the gateway, and device-only mode refuses what it cannot retarget. Only the gateway's
 * outcomes touch the online flag.
 */
#include "session/servers.hpp"

#include <string>
#include <utility>

#include "session/accounts.hpp"
#include "providers/jmap/router.hpp"
#include "api/local_mode.hpp"
#include "device/device_store.hpp"
#include "gate/persist.hpp"
#include "gate/saved_session.hpp"
#include "offline/store.hpp"
#include "server/address.hpp"

namespace session {

using api::external_account_of;
using api::is_local_mode;
using api::retarget_request;
using api::shell;
using api::State;
using api::SwitchInFlight;

void switch_server(State& state, const server::ServerUrl& url) {
  const SwitchInFlight in_flight(state);
  gate::Gate& gate = *state.gate;
  gate::exchange_server(gate, url);
  // The account of the new session is known only once the page has asked.
  rekey_local_data(state, "", gate.session_epoch.load());
  // Read back from the gateway, so the key, the setting and the titles all follow the server it
  // now holds.
  const server::ServerUrl current = gate::server_url(gate);
  const std::string current_text = server::url_text(current);
  if (device::is_device_bound(*state.store, current_text)) {
    gate::load_device_key(gate, current_text, device::device_signing_key(*state.store, current_text));
  }
  offline::put_setting(*state.store, "server", current_text);
  shell(state)->set_window_titles(server::is_default_server(current) ? std::nullopt
                                                                     : std::optional(server::server_label(current)));
}

bool other_server_signed_in(State& state) {
  return gate::other_server_signed_in(gate::signed_in_servers(*state.gate), gate::server_url(*state.gate));
}

std::optional<server::Url> session_server_arg(State& state, const nlohmann::json& body) {
  return gate::session_server_arg(body, gate::server_url(*state.gate), gate::signed_in_servers(*state.gate));
}

bool no_server_session(State& state) {
  return gate::no_server_session(state.policy, gate::signed_in_servers(*state.gate));
}

bool bypasses_server(State& state, std::string_view path, std::span<const std::uint8_t> body) {
  // Repeats the two tests with which call_api branches off before the gateway; a change to one
  // must be made in the other.
  return external_account_of(path, body).has_value() || is_local_mode(*state.store);
}

util::Result<gate::GateResponse> call_api(State& state, std::optional<std::uint64_t> expected_epoch,
                                          std::string_view method, std::string_view path, const gate::Headers& headers,
                                          std::span<const std::uint8_t> body) {
  if (auto account = external_account_of(path, body)) {
    return providers::jmap::route_ext_api(state.bridge, *account, method, path, headers, body);
  }
  // Cuts off the query: "/api/a?b=1" gives "/api/a". Without a "?" find returns npos and the whole
  // path stays.
  const std::string_view bare_path = path.substr(0, path.find('?'));
  if (is_local_mode(*state.store)) {
    if (auto retargeted = retarget_request(*state.store, bare_path, path, body)) {
      // The retargeted request must itself name an external account; if it does not, it fails with
      // "local_only" like one that could not be retargeted.
      if (auto account = external_account_of(retargeted->first, retargeted->second)) {
        return providers::jmap::route_ext_api(state.bridge, *account, method, retargeted->first, headers,
                                              retargeted->second);
      }
    }
    return util::Failure{"local_only"};
  }

  // The last member is true only for a session change sent without an expected epoch.
  gate::GateRequest request{expected_epoch,
                            std::string(method),
                            std::string(path),
                            headers,
                            body,
                            !expected_epoch && gate::is_session_change(method, path)};
  auto outcome = gate::send_via_gate(*state.gate, request);
  if (!outcome) {
    // A changed session says nothing about whether the server can be reached, so the flag stays as
    // it was.
    if (outcome.failure() != gate::session_changed) state.online.store(false);
    return outcome;
  }
  if (auto failure = gate::unavailable_status_failure(outcome.value().status)) {
    state.online.store(false);
    return util::Failure{*failure};
  }
  // Any other status proves that the server answered, so a 404 also counts as online.
  state.online.store(true);
  return outcome;
}

}  // namespace session
