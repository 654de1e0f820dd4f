#include "api/router.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <optional>

#include "api/hooks.hpp"
#include "api/local_mode.hpp"
#include "ext/bridge.hpp"
#include "gate/gate.hpp"
#include "util/hex.hpp"
#include "util/json.hpp"

namespace api {
namespace {

constexpr std::array<std::string_view, 5> read_only_suffixes = {"/get", "/query", "/changes", "/queryChanges",
                                                                "/parse"};
constexpr std::array<std::string_view, 10> read_only_operations = {
    "prefs.get",  "app.policy", "notice",          "files.config",         "files.list",
    "sp.policy",  "sealpost.status", "archive.capabilities", "booking.get", "passkey.list"};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<nlohmann::json> parse_body(std::span<const std::uint8_t> body) {
  return util::read_json(as_text(body), util::DuplicateKeys::last_wins);
}

bool contains_bytes(const std::vector<std::uint8_t>& body, std::string_view needle) {
  return std::search(body.begin(), body.end(), needle.begin(), needle.end()) != body.end();
}

// The bootstrap answer names a user when its `user` member is a text.
bool names_user(const std::vector<std::uint8_t>& body) {
  const auto value = parse_body(body);
  return value && value->is_object() && value->contains("user") && (*value)["user"].is_string();
}

LocalReply reply_of(gate::GateResponse response) {
  return LocalReply{response.status, std::move(response.headers), std::move(response.body)};
}

LocalReply session_changed_reply() { return json_response(409, session_changed_body); }

}  // namespace

std::vector<nlohmann::json> jmap_calls(std::span<const std::uint8_t> body) {
  auto value = parse_body(body);
  if (!value || !value->is_object()) return {};
  const auto calls = value->find("calls");
  if (calls == value->end() || !calls->is_array()) return {};
  return std::vector<nlohmann::json>(calls->begin(), calls->end());
}

bool is_read_only_jmap(std::span<const std::uint8_t> body) {
  const auto calls = jmap_calls(body);
  return !calls.empty() && std::all_of(calls.begin(), calls.end(), [](const nlohmann::json& call) {
           if (!call.is_array() || call.empty() || !call[0].is_string()) return false;
           const std::string& name = call[0].get_ref<const std::string&>();
           return std::any_of(read_only_suffixes.begin(), read_only_suffixes.end(),
                              [&](std::string_view suffix) { return name.ends_with(suffix); });
         });
}

bool is_read_only_workspace(std::span<const std::uint8_t> body) {
  const auto value = parse_body(body);
  if (!value || !value->is_object()) return false;
  const auto op = value->find("op");
  if (op == value->end() || !op->is_string()) return false;
  return std::find(read_only_operations.begin(), read_only_operations.end(), op->get<std::string>()) !=
         read_only_operations.end();
}

bool is_read_only(std::string_view method, std::string_view path, std::span<const std::uint8_t> body) {
  if (method == "GET") return true;
  if (method != "POST") return false;
  if (path == "/api/jmap") return is_read_only_jmap(body);
  if (path == "/api/workspace") return is_read_only_workspace(body);
  return false;
}

std::string request_key(std::string_view method, std::string_view path_with_query,
                        std::span<const std::uint8_t> body) {
  std::array<std::uint8_t, 32> digest{};
  const std::uint8_t zero = 0;
  unsigned int size = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(context.get(), method.data(), method.size()) == 1 &&
                  EVP_DigestUpdate(context.get(), &zero, 1) == 1 &&
                  EVP_DigestUpdate(context.get(), path_with_query.data(), path_with_query.size()) == 1 &&
                  EVP_DigestUpdate(context.get(), &zero, 1) == 1 &&
                  EVP_DigestUpdate(context.get(), body.data(), body.size()) == 1 &&
                  EVP_DigestFinal_ex(context.get(), digest.data(), &size) == 1;
  if (!ok) util::fatal("SHA-256");
  return util::encode_hex(digest);
}

LocalReply route_api(State& state, const ApiCall& call) {
  gate::Gate& gate = *state.gate;
  const std::string& method = call.method;
  const std::string& path = call.path;
  std::string path_with_query = call.path_with_query;
  std::vector<std::uint8_t> retargeted;
  std::span<const std::uint8_t> body = call.body;

  // 1. Local commands.
  if (path.size() >= 5 && path.starts_with("/app/")) return handle_app_endpoint(state, method, path, body);

  // 2. Device-only mode.
  const bool local = is_local_mode(*state.store);
  if (local && !external_account_of(path_with_query, body)) {
    auto rewritten = retarget_request(*state.store, path, path_with_query, body);
    if (!rewritten) return answer_local(state, method, path);
    path_with_query = std::move(rewritten->first);
    retargeted = std::move(rewritten->second);
    body = retargeted;
  }

  // 3. No server.
  if (!gate.server_configured.load() && !local) return json_response(401, no_server_body);

  // 4. Revoked device.
  if (path == "/api/app/bootstrap" && state.device_revoked.load()) return answer_revoked(state);

  // 5.
  const bool read_only = is_read_only(method, path, body);
  const std::string key = request_key(method, path_with_query, body);

  // 6. A session switch or logout holds the counter up until it ends.
  const bool session_call = method == "POST" && (path == "/api/session/switch" || path == "/api/logout");
  std::optional<SwitchInFlight> in_flight;
  if (session_call) in_flight.emplace(state);

  // 7.
  const std::uint64_t start_epoch = gate.session_epoch.load();
  const std::string start_server = server::url_text(gate::server_url(gate));

  // 8.
  if (!session_call && state.switch_counter.load() != 0) return session_changed_reply();

  // 9.
  const std::string account = offline::current_account(*state.store);

  // 10. and 11.
  const std::optional<std::string> external = external_account_of(path_with_query, body);
  util::Result<gate::GateResponse> outcome = util::Failure{"local_only"};
  if (read_only && !external && gate::is_unreachable(gate)) {
    state.online.store(false);
    outcome = util::Failure{"unreachable"};
  } else if (external) {
    outcome = ext::route_ext_api(state.bridge, *external, method, path_with_query, call.headers, body);
  } else if (local) {
    const std::string cut = path_with_query.substr(0, path_with_query.find('?'));
    if (auto rewritten = retarget_request(*state.store, cut, cut, body)) {
      if (auto target = external_account_of(rewritten->first, rewritten->second)) {
        outcome = ext::route_ext_api(state.bridge, *target, method, rewritten->first, call.headers, rewritten->second);
      }
    }
  } else {
    gate::GateRequest request;
    if (!session_call) request.expected_epoch = start_epoch;
    request.method = method;
    request.path = path_with_query;
    request.headers = call.headers;
    request.body = body;
    request.session_change = session_call;
    outcome = gate::send_via_gate(gate, request);
    // 12. The online flag follows the server's own outcomes only.
    if (!outcome.ok()) {
      if (outcome.failure() != gate::session_changed) state.online.store(false);
    } else if (const auto status = outcome.value().status; status >= 502 && status <= 504) {
      state.online.store(false);
      outcome = util::Failure{"status " + std::to_string(status)};
    } else {
      state.online.store(true);
    }
  }

  // 13. The server changed under the request.
  if (server::url_text(gate::server_url(gate)) != start_server) return session_changed_reply();

  // 14. The session moved under the request.
  if (gate.session_epoch.load() != start_epoch && !session_call) {
    if (!outcome.ok() || path == "/api/app/bootstrap") return session_changed_reply();
    LocalReply answer = reply_of(std::move(outcome).value());
    if (read_only && answer.status == 200) cache_put(*state.store, account, key, answer);
    if (method == "POST" && path == "/api/session/accounts" && answer.status < 400) {
      account_removal_follow_up(state, body);
    }
    return answer;
  }

  // 15. Failure in the same session.
  if (!outcome.ok()) {
    if (method == "POST" && path == "/api/logout") {
      if (auto reply = local_logout(state)) return std::move(*reply);
    }
    LocalReply offline_reply = answer_offline(
        state, OfflineCall{account, method, path, call.headers, body, key, read_only, outcome.failure()});
    return complete_account_list(state, path, std::move(offline_reply));
  }

  // 16. Answer in the same session.
  LocalReply answer = reply_of(std::move(outcome).value());
  if (answer.status == 401) {
    if (path == "/api/app/bootstrap") {
      if (contains_bytes(answer.body, "device_revoked")) {
        device_revoked_follow_up(state, start_epoch);
        return answer_revoked(state);
      }
    } else if (path.starts_with("/api/") && is_device_bound(gate, *state.store)) {
      gate::GateRequest probe;
      probe.expected_epoch = start_epoch;
      probe.method = "GET";
      probe.path = "/api/app/bootstrap";
      const auto probed = gate::send_via_gate(gate, probe);
      if (probed.ok() && probed.value().status == 401 && contains_bytes(probed.value().body, "device_revoked")) {
        device_revoked_follow_up(state, start_epoch);
      }
    }
  }
  if (path == "/api/app/bootstrap" && answer.status == 200 && names_user(answer.body)) {
    bootstrap_rekeying(state, answer, key, start_epoch);
  } else if (read_only && answer.status == 200) {
    cache_put(*state.store, account, key, answer);
  }
  if (path == "/api/jmap" && answer.status == 200) {
    prefetch_hook(state, body, answer, call.headers, start_epoch, account);
  }
  const bool accepted = answer.status <= 399;
  if (method == "POST" && path == "/api/session/switch" && answer.status == 200) switch_follow_up(state, body);
  if (method == "POST" && path == "/api/logout" && accepted) {
    if (auto replaced = logout_follow_up(state, account, answer)) answer = std::move(*replaced);
  }
  if (method == "POST" && (path == "/api/logout" || path == "/api/session/switch") && accepted) {
    ext::prune_ext_sessions(state.bridge);
  }
  if (method == "POST" && path == "/api/session/accounts" && accepted) account_removal_follow_up(state, body);
  if (method == "POST" && path == "/api/logout" && !accepted) {
    if (auto reply = local_logout(state)) return std::move(*reply);
  }
  return complete_account_list(state, path, std::move(answer));
}

}  // namespace api
