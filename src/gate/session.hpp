#pragma once
// The saved session (sitzung.bin) and the device proofs, as the gateway calls
// them. Both are still empty here: the jar lives in memory for the run, and
// no device key can be loaded yet, so no proof is ever made.

#include <optional>
#include <string>
#include <string_view>

#include "gate/gate.hpp"

namespace gate {

// Writes the jar with the resting sessions to the session file. The caller
// holds "Sitzung". Writes nothing yet: the sealed session file arrives with
// the saved-session work.
void save_session(const Gate& gate, const CookieJar& jar);

// A DPoP proof for the method and URL when a device key is loaded, else none.
std::optional<std::string> gate_dpop(const Gate& gate, std::string_view method, const server::ServerUrl& url);

}  // namespace gate
