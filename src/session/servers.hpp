#pragma once
// The server sessions as the shared state sees them: switching the current
// server, the lists the session commands use, and `call_api`, the request
// path of the outbox replay and of the blob downloads.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/state.hpp"
#include "gate/gate.hpp"
#include "server/url.hpp"
#include "util/result.hpp"

namespace session {

// Makes that server current (see gate::exchange_server), then, also when it
// already was: keys the empty account with the gateway's epoch, loads the
// server's device key when the device is bound to it, stores the setting
// "server" and sets the window titles (none for the default server).
void switch_server(api::State& state, const server::ServerUrl& url);

bool other_server_signed_in(api::State& state);
// The body's `server` as a URL when that server is current or signed in.
std::optional<server::Url> session_server_arg(api::State& state, const nlohmann::json& body);
// True when device-only mode may be offered.
bool no_server_session(api::State& state);

// True when call_api never takes the request to the user's server: it names
// an external account, or the store is in device-only mode.
bool bypasses_server(api::State& state, std::string_view path, std::span<const std::uint8_t> body);

// A request of the outbox replay or a blob download. External accounts go to
// the bridge; device-only mode fails with "local_only" unless the request can
// be retargeted to an external account; otherwise it goes through the
// gateway. Errors other than "session_changed" and answers 502, 503 and 504
// ("status <n>") clear the online flag; other answers set it.
util::Result<gate::GateResponse> call_api(api::State& state, std::optional<std::uint64_t> expected_epoch,
                                          std::string_view method, std::string_view path, const gate::Headers& headers,
                                          std::span<const std::uint8_t> body);

}  // namespace session
