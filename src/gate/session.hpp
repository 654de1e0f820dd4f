#pragma once
// The saved session (sitzung.bin) and the device proofs, as the gateway calls
// them. Both are still empty here: the jar lives in memory for the run, and
// no device key can be loaded yet, so no proof is ever made.

#include <optional>
#include <string>
#include <string_view>

#include "gate/gate.hpp"

namespace gate {

// The saved session: the server it belongs to, its cookies and the resting
// sessions of other servers.
struct SavedSession {
  std::string server;
  CookieJar cookies;
  RestingSessions resting;
};

// Reads the session file. Gives nothing yet: the sealed session file
// arrives with the saved-session work, and until then no session is restored.
std::optional<SavedSession> read_saved_session(const std::filesystem::path& file);

// The jar for the chosen server and the resting sessions, from what was
// saved: the saved cookies when they belong to the chosen server; otherwise
// the chosen server's resting cookies, while the saved cookies go to rest
// under their own server.
std::pair<CookieJar, RestingSessions> restore_session(std::optional<SavedSession> saved,
                                                      const std::string& chosen_server);

// Writes the jar with the resting sessions to the session file. The caller
// holds "Sitzung". Writes nothing yet: the sealed session file arrives with
// the saved-session work.
void save_session(const Gate& gate, const CookieJar& jar);

// A DPoP proof for the method and URL when a device key is loaded, else none.
std::optional<std::string> gate_dpop(const Gate& gate, std::string_view method, const server::ServerUrl& url);

}  // namespace gate
