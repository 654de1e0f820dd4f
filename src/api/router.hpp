#pragma once
// The router of the page's calls: who answers each call that passed the
// scheme handler — the local commands, the device-only answers, the external
// account bridge, the user's server through the gateway, or, when the server
// is out of reach, the offline answerer. The steps are fixed here; the rows
// that answer or follow calls come from the route table (api/routes.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/reply.hpp"
#include "api/routes.hpp"
#include "api/scheme.hpp"
#include "api/state.hpp"
#include "extjmap/router.hpp"
#include "gate/gate.hpp"
#include "util/result.hpp"

namespace api {

inline constexpr std::string_view no_server_body = R"({"error":"no_server"})";
inline constexpr std::string_view session_changed_body = R"({"error":"session_changed"})";
inline constexpr std::string_view not_found_body = R"({"error":"not_found"})";

// The calls of a JMAP batch; empty when the body is no object with a `calls`
// array.
std::vector<nlohmann::json> jmap_calls(const nlohmann::json* body);
std::vector<nlohmann::json> jmap_calls(std::span<const std::uint8_t> body);
// Every call's name ends in "/get", "/query", "/changes", "/queryChanges" or
// "/parse", and there is at least one call.
bool is_read_only_jmap(const nlohmann::json* body);
// The body's `op` is one of the read-only workspace operations.
bool is_read_only_workspace(const nlohmann::json* body);
// GET anything, or a read-only POST to "/api/jmap" or "/api/workspace"
// (the body as JSON, of repeated keys the last wins).
bool is_read_only(std::string_view method, std::string_view path, const nlohmann::json* body);
bool is_read_only(std::string_view method, std::string_view path, std::span<const std::uint8_t> body);
// SHA-256 over method, 0, path with query, 0, body: 64 lower-case hex digits.
std::string request_key(std::string_view method, std::string_view path_with_query, std::span<const std::uint8_t> body);

// A call between the router's steps before the exchange with the server and
// those after it; the exchange itself may wait without holding a thread.
struct RouteInProgress {
  std::unique_ptr<Call> call;
  std::shared_ptr<SwitchInFlight> in_flight;  // a session call holds the switch counter up
  bool session_call = false;
  std::string start_server;
  Exchange exchange;
  // The request for the gateway; none when the outcome is known without it.
  std::optional<gate::GateRequest> to_server;
  // Or the request for a mailbox of another provider (the account's id
  // beside it), answered on that account's queue.
  std::string bridge_account;
  std::optional<extjmap::ExtRequest> to_bridge;
  util::Result<gate::GateResponse> outcome = util::Failure{"local_only"};
};

// The steps before the exchange: a reply, or the call in progress. A
// session call takes `in_flight` as its raised switch counter when given
// (else it raises it, waiting for the outbox requests on their way); any
// other call drops it before it looks at the counter.
std::variant<LocalReply, RouteInProgress> begin_route(State& state, ApiCall request,
                                                      std::shared_ptr<SwitchInFlight> in_flight = nullptr);
// The steps after the exchange; `outcome` is the gateway's answer to
// `to_server` or the bridge's to `to_bridge` (ignored without either).
LocalReply finish_route(State& state, RouteInProgress& route, util::Result<gate::GateResponse> outcome);
// Both, the exchange waited for on the calling thread.
LocalReply route_api(State& state, ApiCall call);
// Both without a thread waiting for the server. Local commands (which may
// wait for the network themselves) run on a blocking job of their own; a
// session switch or logout first waits, holding no thread, for the outbox
// requests on their way (SwitchInFlight::after_outbox_posts); the steps
// before the exchange run on the calling thread (or the task that wait
// ends in), the steps after it,
// for the server's and the bridge's answers alike, on the blocking job the
// answer is handed to (the follow-ups may wait for the store or ask the
// server again). `done` runs exactly once.
void route_api_async(std::shared_ptr<State> state, ApiCall call, ReplyTo done,
                     std::shared_ptr<SwitchInFlight> in_flight = nullptr);

}  // namespace api
