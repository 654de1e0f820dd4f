#pragma once
// The imports from other mail programs: the search of this computer
// (/app/import/scan) and a Microsoft 365 mailbox's rules and categories
// (/app/import/microsoft). Both only read; status 200 with a JSON object.

#include <cstdint>
#include <span>

#include "api/reply.hpp"
#include "api/state.hpp"

namespace commands {

api::LocalReply run_import_scan(api::State& state, std::span<const std::uint8_t> body);
// Waits for the user's sign-in in the browser (up to 300 s).
api::LocalReply run_import_microsoft(api::State& state, std::span<const std::uint8_t> body);

}  // namespace commands
