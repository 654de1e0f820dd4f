#pragma once
// Taking over the session that the server's sign-in pages left in the web
// view: the session cookies move into the gateway's jar (the previously
// active session kept under a spare name while a further account signs in),
// the local data waits for its account, and the device registers with the
// server. The web view's own part (reading and deleting its cookies, the
// return to the mail view) is the desktop's, in lib/session_handover.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/state.hpp"
#include "gate/saved_session.hpp"

namespace session {

// Longest device name sent to the server, in characters (code points).
inline constexpr std::size_t device_name_limit = 80;

// The device's name: the first 80 characters of COMPUTERNAME, else of
// HOSTNAME; a value that is not UTF-8 counts as unset; "" without either.
std::string device_name(const std::optional<std::string>& computername, const std::optional<std::string>& hostname);
// The same from this process's environment.
std::string device_name_now();

// The registration's body: {"name":…,"platform":"linux"}.
std::string app_session_body(std::string_view name);

// Registers the device with the current server: its key (made and stored
// when there is none) is put into the gateway after the clock was read, and
// POST /api/app/session goes through the gateway. Only a 200 answer within
// the same session records "device_bound:<server>" and drops the
// "push_sent" marker of that server. True when it was recorded.
bool post_app_session(api::State& state, std::string_view name);

// Moves the session cookies among `held` (what the web view holds for the
// current server) into the gateway's jar and saves it. While a further
// account was being added and a new active session arrives, the jar's
// active session is first kept under a spare name. A pending return session
// is dropped, the session epoch moves on and the local data is keyed to no
// account. `remove_from_web_view` runs after the jar is saved, while page
// requests are still held back.
void take_over_session(api::State& state, const gate::CookieList& held,
                       const std::function<void()>& remove_from_web_view);

}  // namespace session
