#pragma once
// The entry of the external account bridge: a request of the page (or of
// the outbox replay) for an account "ext:…" runs on that account's session,
// after the requests that came before it, on the session's own queue thread.
// Requests of other accounts run in parallel; no shared worker waits on an
// account's server unless it asks for the blocking form.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "providers/account/bridge.hpp"
#include "gate/gate.hpp"
#include "util/result.hpp"

namespace providers::jmap {

struct ExtRequest {
  std::string method;
  std::string uri;  // path with optional query
  gate::Headers headers;
  std::vector<std::uint8_t> body;
};

using ExtOutcome = util::Result<gate::GateResponse>;

// The failure of a request for an account that is no longer stored: nothing
// of it reached any server.
inline constexpr const char* account_gone = "Konto nicht mehr vorhanden";

// The header (value "1") on an answer to a batch that reached no server: the
// bridge answered it from what it keeps (the thread table, stored folders and
// messages), so it is no proof that the account's server can be reached.
inline constexpr const char* no_server_header = "x-quelmar-no-server";

// Finds the account (account_gone), takes or creates its
// session under the map's lock (released at once) and queues the request
// on it; `done` runs on the session's thread with the reply or failure text.
void route_ext_api_async(providers::account::Bridge& bridge, std::string_view account_id, ExtRequest request,
                         std::function<void(ExtOutcome)> done);

// The same, waited for on the calling thread.
ExtOutcome route_ext_api(providers::account::Bridge& bridge, std::string_view account_id, std::string_view method,
                         std::string_view path_with_query, const gate::Headers& headers,
                         std::span<const std::uint8_t> body);

// Serves one request on a session the caller runs alone (the queue's job).
ExtOutcome serve_ext_request(offline::OfflineStore& store, providers::account::ExtSession& session,
                             const ExtRequest& request);

}  // namespace providers::jmap
