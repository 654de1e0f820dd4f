/*
 * Moves a session from the web view into the gateway's jar, and registers the device with the
 * current server. The takeover moves the session epoch on and keys the empty account before the
 * new cookies enter the jar, all under one SwitchInFlight. The registration notes the epoch at its
 * start and records its result only if that epoch still holds at the end.
 */
#include "session/session_handover.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "session/accounts.hpp"
#include "device/device_store.hpp"
#include "gate/persist.hpp"
#include "offline/store.hpp"
#include "server/url.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace session {

using api::State;
using api::SwitchInFlight;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string device_name(const std::optional<std::string>& computername, const std::optional<std::string>& hostname) {
  for (const auto* candidate : {&computername, &hostname}) {
    // A value that is not valid UTF-8 is passed over and the next candidate gets its turn. The cut
    // counts code points, so it does not split a character.
    if (*candidate && util::valid_utf8(**candidate)) return util::first_code_points(**candidate, device_name_limit);
  }
  return {};
}

std::string device_name_now() { return device_name(env("COMPUTERNAME"), env("HOSTNAME")); }

std::string app_session_body(std::string_view name) {
  return util::write_json({{"name", std::string(name)}, {"platform", "linux"}});
}

bool post_app_session(State& state, std::string_view name) {
  gate::Gate& gate = *state.gate;
  // The registration belongs to this session and server: a switch meanwhile
  // ends it before the key is loaded or anything is sent.
  const std::uint64_t epoch = gate.session_epoch.load();
  const std::string server_text = server::url_text(gate::server_url(gate));
  device::SharedDeviceKey key = device::device_signing_key(*state.store, server_text);
  // A failed clock reading leaves the offset as it was; the request still goes.
  gate::sync_clock(gate);
  // Refused when the gateway has meanwhile moved to another server; the request is then not sent.
  if (!gate::load_device_key(gate, server_text, std::move(key))) return false;

  const std::string body = app_session_body(name);
  const std::vector<std::uint8_t> bytes(body.begin(), body.end());
  gate::GateRequest request;
  request.expected_epoch = epoch;
  request.method = "POST";
  request.path = "/api/app/session";
  request.headers = {{"content-type", "application/json"}};
  request.body = bytes;
  const auto answer = gate::send_via_gate(gate, request);
  // The epoch is compared once more because a switch may have happened while the answer was under
  // way; a 200 for the old session must not mark the device as bound.
  if (!answer || answer.value().status != 200 || gate.session_epoch.load() != epoch) return false;
  offline::put_setting(*state.store, device::server_key(device::device_bound_setting, server_text), "1");
  // Only this server's marker: the others still need their sign-off.
  offline::delete_setting_family(*state.store, device::server_key(device::push_sent_setting, server_text));
  return true;
}

void take_over_session(State& state, const gate::CookieList& held, const std::function<void()>& remove_from_web_view) {
  gate::Gate& gate = *state.gate;
  const gate::CookieList taken = gate::session_cookies(held);
  // Reads and clears the flag in one step, so it holds for this takeover alone, even when no
  // active session arrives.
  const bool adding = state.adding_account.exchange(false);
  const bool new_active = std::any_of(taken.begin(), taken.end(),
                                      [](const auto& cookie) { return cookie.first == gate::active_session_cookie; });
  // Must precede the insertion below, which would overwrite the active session's cookie. The jar
  // is saved here only if something was kept.
  if (adding && new_active) {
    gate.cookie_jar.with([&gate](gate::CookieJar& jar) {
      if (gate::keep_active_session_as_spare(jar)) gate::save_session(gate, jar);
    });
  }
  state.return_session.with([](std::optional<std::string>& pending) { pending.reset(); });

  const SwitchInFlight in_flight(state);
  const std::uint64_t epoch = gate::next_session_epoch(gate);
  rekey_local_data(state, "", epoch);
  gate.cookie_jar.with([&](gate::CookieJar& jar) {
    // A cookie of the same name is replaced; the jar's other cookies, such as spare sessions,
    // stay.
    for (const auto& [cookie_name, value] : taken) jar.insert_or_assign(cookie_name, value);
    gate::save_session(gate, jar);
  });
  // Comes last, so the web view's copies go only after the jar has been saved.
  remove_from_web_view();
}

}  // namespace session
