#pragma once
// The gateway's side of the saved session (sitzung.bin) and of the device
// key: what it reads at start, writes after every change of the jar, and the
// changes of server, jar and loaded key, all made under "Sitzung".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/gate.hpp"
#include "gate/saved_session.hpp"

namespace gate {

// The saved session, opened with the vault key; none when there is no file
// or it does not open.
std::optional<SavedSession> read_saved_session(const std::filesystem::path& file);

// The jar for the chosen server and the resting sessions, from what was
// saved (see take_up_saved_session).
std::pair<CookieJar, RestingSessions> restore_session(std::optional<SavedSession> saved,
                                                      const std::string& chosen_server);

// Writes the jar with the resting sessions to the session file. The caller
// holds "Sitzung"; "Ruhend" is taken here. A gate without a session file
// writes nothing, nor does a run on a vault key of its own whose file does
// not open (it belongs to the keyring's key and stays as it is).
void save_session(Gate& gate, const CookieJar& jar);

// The current server when the jar is not empty, then every resting server
// with cookies, in the map's order ("Sitzung", then "Ruhend").
std::vector<server::Url> signed_in_servers(Gate& gate);

// Makes `url` the current server when it is not already: under "Sitzung" the
// epoch moves on, the jar rests under the old server and the new server's
// resting cookies become the jar, a new client and the new URL are put in
// place, the clock counts as unknown, the unreachable window closes, the
// device key is unloaded and the session saved. False when the server was
// already current (nothing changed).
bool exchange_server(Gate& gate, const server::ServerUrl& url);

// Makes `url` the current server with no session anywhere: under "Sitzung"
// the epoch moves on, jar and resting sessions are emptied, a new client and
// the URL are put in place, the server counts as configured, the clock as
// unknown, the unreachable window closes, the device key is unloaded and the
// empty session saved. No request sees the new server with an old cookie.
void replace_server(Gate& gate, const server::ServerUrl& url);

// Loads the device key for requests to that server (address text), under
// "Sitzung" and only while it is still the current server. False when the
// server changed meanwhile; nothing is loaded then.
bool load_device_key(Gate& gate, std::string_view server_text, device::SharedDeviceKey key);

// Ends the current server's session on this device: the epoch moves on, the
// jar is emptied and saved, the device key unloaded. Resting sessions stay.
void clear_session(Gate& gate);

// Removes the resting session of that server address text and saves.
void forget_resting_session(Gate& gate, std::string_view server_text);

}  // namespace gate
