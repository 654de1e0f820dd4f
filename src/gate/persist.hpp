#pragma once
// The gateway's side of the saved session (sitzung.bin) and of the device
// proofs: what it reads at start, writes after every change of the jar, and
// signs for every request of a bound device.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gate/gate.hpp"
#include "gate/session.hpp"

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
// writes nothing.
void save_session(Gate& gate, const CookieJar& jar);

// A DPoP proof for the method and URL when a device key is loaded, else none.
std::optional<std::string> gate_dpop(const Gate& gate, std::string_view method, const server::ServerUrl& url);

}  // namespace gate
