#pragma once
// The commands of S/MIME certificates and OpenPGP keys: listing the own ones
// (/app/certs/list), importing a PKCS#12 file or an armoured key
// (/app/certs/import), removing one (/app/certs/remove), the hand-over to
// the system's store that is not offered (/app/certs/system), the check before a
// secured mail is sent (/app/certs/check) and collecting
// what the server delivers for this device (/app/certs/fetch). Each answers
// status 200 with a JSON object; a refusal stores nothing.

#include <cstdint>
#include <span>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace commands {

api::LocalReply run_certs_list(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_certs_import(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_certs_remove(api::State& state, std::span<const std::uint8_t> body);
api::LocalReply run_certs_system(api::State& state, std::span<const std::uint8_t> body);
// Whether the sender has an own certificate or key and which recipients
// lack a usable certificate; asks the server for the recipients'
// certificates first unless the mail is for another provider's mailbox.
api::LocalReply run_certs_check(api::State& state, std::span<const std::uint8_t> body);
// Waits for the server's answer.
api::LocalReply run_certs_fetch(api::State& state, std::span<const std::uint8_t> body);

}  // namespace commands
