#include "api/router.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <optional>

#include "api/local_mode.hpp"
#include "providers/jmap/router.hpp"
#include "gate/gate.hpp"
#include "gate/saved_session.hpp"
#include "offline/outbox.hpp"
#include "runtime/runtime.hpp"
#include "util/handle.hpp"
#include "util/hex.hpp"
#include "util/json.hpp"

namespace api {
namespace {

constexpr std::array<std::string_view, 5> read_only_suffixes = {"/get", "/query", "/changes", "/queryChanges",
                                                                "/parse"};
constexpr std::array<std::string_view, 10> read_only_operations = {
    "prefs.get",       "app.policy",           "notice",      "files.config", "files.list", "sp.policy",
    "sealpost.status", "archive.capabilities", "booking.get", "passkey.list"};

constexpr std::string_view waits_for_outbox = "wartet auf den Ausgang";

// Whether a JMAP batch names an id that the outbox handed out for a change
// it has not sent yet ("offline-" ids without a real id in the map).
bool names_unsent_id(offline::OfflineStore& store, const Call& call) {
  if (call.path != "/api/jmap") return false;
  const std::span<const std::uint8_t> body = call.body();
  std::string text(body.begin(), body.end());
  // Queued ids are "offline-<row>-<key>"; local blobs ("offline-blob-…") go
  // up with the call that names them.
  const auto names_queued = [](std::string_view in) {
    constexpr std::string_view marker = "\"offline-";
    for (auto at = in.find(marker); at != std::string_view::npos; at = in.find(marker, at + 1)) {
      const std::size_t next = at + marker.size();
      if (next < in.size() && in[next] >= '0' && in[next] <= '9') return true;
    }
    return false;
  };
  if (!names_queued(text)) return false;
  offline::apply_id_map(store, text);
  return names_queued(text);
}

std::optional<nlohmann::json> lenient_value(std::span<const std::uint8_t> body) {
  return util::read_json(body, util::DuplicateKeys::last_wins);
}

LocalReply reply_of(gate::GateResponse response) {
  return LocalReply{response.status, std::move(response.headers), std::move(response.body)};
}

LocalReply session_changed_reply() { return json_response(409, session_changed_body); }

// Runs the follow-ups of one kind in their order; true when one of them ends
// the call with the reply as it stands.
bool run_follow_ups(const RouteTable& table, FollowUpWhen when, State& state, const Call& call, Exchange& exchange) {
  for (const RouteTable::FollowUpRow& row : table.follow_ups) {
    if (row.when != when || !route_matches(row.route, call)) continue;
    if (row.run(state, call, exchange) == Then::reply_now) return true;
  }
  return false;
}

std::optional<LocalReply> run_handlers(const RouteTable& table, HandlerStep step, State& state, const Call& call) {
  for (const RouteTable::HandlerRow& row : table.handlers) {
    if (row.step != step || !route_matches(row.route, call)) continue;
    if (std::optional<LocalReply> reply = row.run(state, call)) return reply;
  }
  return std::nullopt;
}

}  // namespace

std::vector<nlohmann::json> jmap_calls(const nlohmann::json* body) {
  if (body == nullptr || !body->is_object()) return {};
  const auto calls = body->find("calls");
  if (calls == body->end() || !calls->is_array()) return {};
  return std::vector<nlohmann::json>(calls->begin(), calls->end());
}

std::vector<nlohmann::json> jmap_calls(std::span<const std::uint8_t> body) {
  const auto value = lenient_value(body);
  return jmap_calls(value ? &*value : nullptr);
}

bool is_read_only_jmap(const nlohmann::json* body) {
  const auto calls = jmap_calls(body);
  return !calls.empty() && std::all_of(calls.begin(), calls.end(), [](const nlohmann::json& call) {
    if (!call.is_array() || call.empty() || !call[0].is_string()) return false;
    const std::string& name = call[0].get_ref<const std::string&>();
    return std::any_of(read_only_suffixes.begin(), read_only_suffixes.end(),
                       [&](std::string_view suffix) { return name.ends_with(suffix); });
  });
}

bool is_read_only_workspace(const nlohmann::json* body) {
  if (body == nullptr || !body->is_object()) return false;
  const auto op = body->find("op");
  if (op == body->end() || !op->is_string()) return false;
  return std::find(read_only_operations.begin(), read_only_operations.end(), op->get<std::string>()) !=
         read_only_operations.end();
}

bool is_read_only(std::string_view method, std::string_view path, const nlohmann::json* body) {
  if (method == "GET") return true;
  if (method != "POST") return false;
  if (path == "/api/jmap") return is_read_only_jmap(body);
  if (path == "/api/workspace") return is_read_only_workspace(body);
  return false;
}

bool is_read_only(std::string_view method, std::string_view path, std::span<const std::uint8_t> body) {
  if (method != "POST" || (path != "/api/jmap" && path != "/api/workspace")) return is_read_only(method, path, nullptr);
  const auto value = lenient_value(body);
  return is_read_only(method, path, value ? &*value : nullptr);
}

std::string request_key(std::string_view method, std::string_view path_with_query, std::span<const std::uint8_t> body) {
  std::array<std::uint8_t, 32> digest{};
  const std::uint8_t zero = 0;
  unsigned int size = 0;
  // Fetched once: every call goes through here, and fetching by name on
  // each call costs more than hashing a JMAP request.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  util::Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  const bool ok = sha256 != nullptr && context && EVP_DigestInit_ex2(context.get(), sha256, nullptr) == 1 &&
                  EVP_DigestUpdate(context.get(), method.data(), method.size()) == 1 &&
                  EVP_DigestUpdate(context.get(), &zero, 1) == 1 &&
                  EVP_DigestUpdate(context.get(), path_with_query.data(), path_with_query.size()) == 1 &&
                  EVP_DigestUpdate(context.get(), &zero, 1) == 1 &&
                  EVP_DigestUpdate(context.get(), body.data(), body.size()) == 1 &&
                  EVP_DigestFinal_ex(context.get(), digest.data(), &size) == 1;
  if (!ok) util::fatal("SHA-256");
  return util::encode_hex(digest);
}

std::variant<LocalReply, RouteInProgress> begin_route(State& state, ApiCall request,
                                                      std::shared_ptr<SwitchInFlight> in_flight) {
  gate::Gate& gate = *state.gate;
  const std::shared_ptr<const RouteTable> table = route_table();
  RouteInProgress route;
  route.call =
      std::make_unique<Call>(std::move(request.method), std::move(request.path), std::move(request.path_with_query),
                             std::move(request.headers), std::move(request.body));
  Call& call = *route.call;

  // 1. Local commands.
  if (auto reply = run_handlers(*table, HandlerStep::first, state, call)) return std::move(*reply);
  if (call.path.starts_with("/app/")) return json_response(404, not_found_body);

  // 2. Device-only mode.
  const bool local = is_local_mode(*state.store);
  if (local && !external_account_of(call.path_with_query, call.strict_json())) {
    auto rewritten = retarget_request(*state.store, call.path, call.path_with_query, call.body());
    if (!rewritten) {
      if (auto reply = run_handlers(*table, HandlerStep::device_only, state, call)) return std::move(*reply);
      return json_response(404, R"({"error":"local"})");
    }
    call.path_with_query = std::move(rewritten->first);
    call.replace_body(std::move(rewritten->second));
  }

  // 3. No server.
  if (!gate.server_configured.load() && !local) return json_response(401, no_server_body);

  // 4. Answers before the exchange (a revoked device's bootstrap).
  if (auto reply = run_handlers(*table, HandlerStep::before_exchange, state, call)) return std::move(*reply);

  // 5.
  Exchange& exchange = route.exchange;
  exchange.read_only = is_read_only(call.method, call.path, call.json());
  exchange.request_key = request_key(call.method, call.path_with_query, call.body());

  // 6. A session switch or logout holds the counter up until it ends.
  route.session_call = gate::is_session_change(call.method, call.path);
  if (route.session_call) {
    route.in_flight = in_flight ? std::move(in_flight) : std::make_shared<SwitchInFlight>(state);
  } else {
    in_flight.reset();
  }

  // 7.
  exchange.start_epoch = gate.session_epoch.load();
  route.start_server = server::url_text(gate::server_url(gate));

  // 8.
  if (!route.session_call && state.switch_counter.load() != 0) return session_changed_reply();

  // 9.
  exchange.account = offline::current_account(*state.store);

  // 10. and 11.
  const std::optional<std::string> external = external_account_of(call.path_with_query, call.strict_json());
  if (exchange.read_only && !external && gate::is_unreachable(gate)) {
    state.online.store(false);
    route.outcome = util::Failure{"unreachable"};
  } else if (!exchange.read_only && names_unsent_id(*state.store, call)) {
    // The change names a mail the outbox has not made yet: it waits behind
    // that row, where the outbox puts the real id in.
    route.outcome = util::Failure{std::string(waits_for_outbox)};
  } else if (external) {
    route.bridge_account = *external;
    route.to_bridge = providers::jmap::ExtRequest{call.method, call.path_with_query, call.headers,
                                                  std::vector<std::uint8_t>(call.body().begin(), call.body().end())};
  } else if (local) {
    const std::string cut = call.path_with_query.substr(0, call.path_with_query.find('?'));
    if (auto rewritten = retarget_request(*state.store, cut, cut, call.body())) {
      if (auto target = external_account_of(rewritten->first, rewritten->second)) {
        route.bridge_account = *target;
        route.to_bridge =
            providers::jmap::ExtRequest{call.method, rewritten->first, call.headers, std::move(rewritten->second)};
      }
    }
  } else {
    gate::GateRequest out;
    if (!route.session_call) out.expected_epoch = exchange.start_epoch;
    out.method = call.method;
    out.path = call.path_with_query;
    out.headers = call.headers;
    out.body = call.body();
    out.session_change = route.session_call;
    // A call let through without the app marker for its blob or branding
    // path: the gateway checks that path again once it is resolved.
    out.without_marker = (gate::is_blob_path(call.path) || gate::is_branding_path(call.path)) &&
                         std::none_of(call.headers.begin(), call.headers.end(),
                                      [](const auto& header) { return header.first == "x-quelmar-app"; });
    route.to_server = std::move(out);
  }
  return route;
}

LocalReply finish_route(State& state, RouteInProgress& route, util::Result<gate::GateResponse> outcome) {
  gate::Gate& gate = *state.gate;
  const std::shared_ptr<const RouteTable> table = route_table();
  const Call& call = *route.call;
  Exchange& exchange = route.exchange;
  if (route.to_bridge) route.outcome = std::move(outcome);
  if (route.to_server) {
    // 12. The online flag follows the server's own outcomes only.
    if (!outcome.ok()) {
      if (outcome.failure() != gate::session_changed) state.online.store(false);
    } else if (auto failure = gate::unavailable_status_failure(outcome.value().status)) {
      state.online.store(false);
      outcome = util::Failure{*failure};
    } else {
      state.online.store(true);
    }
    route.outcome = std::move(outcome);
  }

  // 13. The server changed under the request.
  if (server::url_text(gate::server_url(gate)) != route.start_server) return session_changed_reply();

  // 14. The session moved under the request.
  if (gate.session_epoch.load() != exchange.start_epoch && !route.session_call) {
    if (!route.outcome.ok() || call.path == "/api/app/bootstrap") return session_changed_reply();
    exchange.reply = reply_of(std::move(route.outcome).value());
    run_follow_ups(*table, FollowUpWhen::moved, state, call, exchange);
    return std::move(exchange.reply);
  }

  // 15. Failure in the same session.
  if (!route.outcome.ok()) {
    exchange.failure = route.outcome.failure();
    run_follow_ups(*table, FollowUpWhen::failed, state, call, exchange);
    return std::move(exchange.reply);
  }

  // 16. Answer in the same session.
  exchange.reply = reply_of(std::move(route.outcome).value());
  run_follow_ups(*table, FollowUpWhen::answered, state, call, exchange);
  return std::move(exchange.reply);
}

LocalReply route_api(State& state, ApiCall call) {
  std::variant<LocalReply, RouteInProgress> begun = begin_route(state, std::move(call));
  if (LocalReply* reply = std::get_if<LocalReply>(&begun)) return std::move(*reply);
  RouteInProgress& route = std::get<RouteInProgress>(begun);
  util::Result<gate::GateResponse> outcome = util::Failure{"local_only"};
  if (route.to_server) outcome = gate::send_via_gate(*state.gate, *route.to_server);
  if (route.to_bridge) {
    const providers::jmap::ExtRequest& request = *route.to_bridge;
    outcome = providers::jmap::route_ext_api(state.bridge, route.bridge_account, request.method, request.uri,
                                             request.headers, request.body);
  }
  return finish_route(state, route, std::move(outcome));
}

void route_api_async(std::shared_ptr<State> state, ApiCall call, ReplyTo done,
                     std::shared_ptr<SwitchInFlight> in_flight) {
  if (call.path.starts_with("/app/")) {
    runtime::spawn_blocking([state = std::move(state), call = std::move(call), done = std::move(done)]() mutable {
      done(route_api(*state, std::move(call)));
    });
    return;
  }
  if (!in_flight && gate::is_session_change(call.method, call.path)) {
    // The switch waits for the outbox requests on their way without
    // holding this worker: the route goes on in the task that wait ends in.
    auto waiting = std::make_shared<ApiCall>(std::move(call));
    SwitchInFlight::after_outbox_posts(
        *state, [state, waiting, done = std::move(done)](std::shared_ptr<SwitchInFlight> raised) mutable {
          route_api_async(std::move(state), std::move(*waiting), std::move(done), std::move(raised));
        });
    return;
  }
  std::variant<LocalReply, RouteInProgress> begun = begin_route(*state, std::move(call), std::move(in_flight));
  if (LocalReply* reply = std::get_if<LocalReply>(&begun)) {
    done(std::move(*reply));
    return;
  }
  auto route = std::make_shared<RouteInProgress>(std::move(std::get<RouteInProgress>(begun)));
  if (!route->to_server && !route->to_bridge) {
    done(finish_route(*state, *route, util::Failure{"local_only"}));
    return;
  }
  // The steps after the answer (cache rows, re-keying, the revocation probe)
  // may wait for the store or the server: they run on a blocking job of the
  // runtime, on the thread the answer was handed to, never on the network
  // thread or an account's queue. The route owns the request's body and
  // headers until then.
  std::function<void(util::Result<gate::GateResponse>)> finish =
      [state, route, done = std::move(done)](util::Result<gate::GateResponse> outcome) mutable {
        done(finish_route(*state, *route, std::move(outcome)));
      };
  if (route->to_bridge) {
    // The account's queue goes on with its next request meanwhile.
    providers::jmap::route_ext_api_async(
        state->bridge, route->bridge_account, *route->to_bridge,
        [finish = std::move(finish)](providers::jmap::ExtOutcome outcome) mutable {
          runtime::spawn_blocking(
              [finish = std::move(finish), outcome = std::move(outcome)]() mutable { finish(std::move(outcome)); });
        });
    return;
  }
  // The gateway hands the answer over on a blocking job, after applying it.
  gate::send_via_gate_async(*state->gate, *route->to_server, std::move(finish));
}

}  // namespace api
