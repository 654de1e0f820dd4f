#pragma once
// The send path of signed or encrypted mail: the page's JMAP Email built
// into a message, signed and/or encrypted with S/MIME or OpenPGP, its Bcc
// field removed, uploaded and imported and submitted with one JMAP batch.
// Upload and batch go through the router like the page's own calls, so
// without a connection they become a local blob and an outbox row.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/state.hpp"
#include "sending/recipient_certs.hpp"

namespace sending {

// The header lines the outer message of a mail for the user's server
// carries (none for a mailbox of another provider).
extern const std::string client_header_lines;

// Carries out one send for the request body (`email`, `sign`, `encrypt`,
// `accountId`, `sentId`, `identityId`; a body that is no JSON is null) and
// gives the reply text: {"ok":true,"queued":…}, or ok false with the code
// ("no_certificate", "missing" with the addresses, "attachment", "build"
// and "protect" with the failure's text as `detail`, "upload", "refused"
// with the batch's first error as `detail`, "server"). Waits for the
// recipient certificate query (only when encrypting), each attachment, the
// upload and the batch; holds no lock across any of them.
std::string send_message(api::State& state, const nlohmann::json& body,
                         const MonotonicClock& clock = std::chrono::steady_clock::now);

}  // namespace sending
