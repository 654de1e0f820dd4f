#pragma once
// Opening a signed or encrypted mail for the page (/app/smime/open): the raw
// message is loaded, its layers are taken off with the own certificates and
// keys, a trusted S/MIME signer is checked against its revocation lists
// (waiting at most 2 s for downloads), a trustworthy signer of the sender is
// kept for later encryption, and the answer is the security status with the
// opened bodies. Status 200 always; failures are {"error":"<code>"}.

#include <cstdint>
#include <span>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace commands {

// Waits for the message download and at most 2 s for revocation lists.
api::LocalReply run_smime_open(api::State& state, std::span<const std::uint8_t> body);

}  // namespace commands
