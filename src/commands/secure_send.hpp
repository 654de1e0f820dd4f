#pragma once
// Sending a signed or encrypted mail for the page (/app/smime/send): the
// send path of src/sending; status 200 with its reply.

#include <cstdint>
#include <span>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace commands {

// Waits for the recipient certificate query, the attachments, the upload
// and the batch.
api::LocalReply run_smime_send(api::State& state, std::span<const std::uint8_t> body);

}  // namespace commands
