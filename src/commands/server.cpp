#include "commands/server.hpp"

#include <array>
#include <string>

#include "api/accounts.hpp"
#include "api/follow_up.hpp"
#include "api/hooks.hpp"
#include "api/local_mode.hpp"
#include "api/servers.hpp"
#include "commands/dispatch.hpp"
#include "device/device_key.hpp"
#include "gate/persist.hpp"
#include "offline/accounts.hpp"
#include "offline/outbox.hpp"
#include "server/address.hpp"
#include "server/http.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace commands {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 2> autodiscover_prefixes = {"autodiscover", "vadirerozav"};

bool managed(const api::State& state) { return api::policy_server_url(state).has_value(); }

std::int64_t local_mailboxes(offline::OfflineStore& store) {
  return offline::external_account_count(store, offline::local_account);
}

// The server named by an autodiscovery answer, or none when the answer is not
// one.
std::optional<server::Url> autodiscovered_server(const server::FetchResult& answer) {
  if (answer.status < 200 || answer.status > 299) return std::nullopt;
  if (util::ascii_lower(answer.content_type).find("json") == std::string::npos) return std::nullopt;
  const std::optional<json> value = util::read_json(answer.body, util::DuplicateKeys::last_wins);
  if (!value || !value->is_object()) return std::nullopt;
  const auto protocol = value->find("Protocol");
  const auto url = value->find("Url");
  if (protocol == value->end() || !protocol->is_string() || url == value->end() || !url->is_string()) {
    return std::nullopt;
  }
  const std::string& name = protocol->get_ref<const std::string&>();
  if (name.size() != 11 || !util::ascii_equal_ignoring_case(name, "vadirerozav")) return std::nullopt;
  return server::normalize_server_url(url->get_ref<const std::string&>());
}

// Outbox rows of the current account that failed or are mails being sent.
std::int64_t outbox_rows_to_confirm(offline::OfflineStore& store) {
  std::int64_t count = 0;
  for (const offline::OutboxEntry& entry : offline::outbox_list(store)) {
    if (entry.error || entry.sending) ++count;
  }
  return count;
}

}  // namespace

std::vector<server::Url> autodiscover_candidates(std::string_view domain) {
  std::vector<server::Url> candidates;
  for (const std::string_view prefix : autodiscover_prefixes) {
    const std::string text = "https://" + std::string(prefix) + "." + std::string(domain) +
                             "/autodiscover/autodiscover.json?Protocol=quelmarmail";
    if (std::optional<server::Url> url = server::parse_url(text)) candidates.push_back(std::move(*url));
  }
  return candidates;
}

DiscoveryPlaces standard_discovery_places() { return DiscoveryPlaces{server::default_server(), autodiscover_candidates}; }

api::LocalReply run_local_use(api::State& state, std::span<const std::uint8_t>) {
  // Device-only mode needs a mailbox of another provider to work on; without
  // one (and outside the mode) there is nothing to switch to.
  if (local_mailboxes(*state.store) == 0 && !offline::is_local_mode(*state.store)) return status_reply("none");
  const bool entered = api::enter_local_mode(state, gate::signed_in_servers(*state.gate));
  return status_reply(entered ? "ok" : "unavailable");
}

api::LocalReply run_server(api::State& state, std::span<const std::uint8_t>) {
  const server::Url current = gate::server_url(*state.gate);
  return api::json_value_response(json{
      {"configured", state.gate->server_configured.load()},
      {"server", server::server_address_text(current)},
      {"host", server::server_label(current)},
      {"managed", managed(state)},
      {"productLink", true},
      {"local", api::is_local_mode(*state.store)},
      {"localOffered", api::no_server_session(state)},
      {"localMailboxes", local_mailboxes(*state.store)},
  });
}

api::LocalReply run_server_check(api::State& state, std::span<const std::uint8_t> body) {
  if (managed(state)) return status_reply("managed");
  const std::optional<server::Url> url =
      server::normalize_server_url(text_field(lenient_body(body), "server").value_or(std::string()));
  if (!url) return status_reply("invalid");
  return api::json_value_response(server::check_server_json(*url, server::check_server(*url)));
}

api::LocalReply find_server(api::State& state, std::span<const std::uint8_t> body, const DiscoveryPlaces& places) {
  if (managed(state)) return status_reply("managed");
  const std::optional<std::string> domain =
      server::mail_domain(text_field(lenient_body(body), "email").value_or(std::string()));
  if (!domain) return status_reply("invalid");

  server::DiscoveryOutcome outcome = server::DiscoveryOutcome::failed;
  if (const std::optional<server::Url> request = server::discover_server_on(places.discovery_base, *domain)) {
    const util::Result<server::FetchResult> answer = server::fetch_json(*request);
    if (answer) outcome = server::discover_result(answer.value().status, answer.value().body);
  }
  if (outcome == server::DiscoveryOutcome::found) {
    return api::json_value_response(server::found_server_json(server::default_server()));
  }

  std::optional<server::Url> discovered;
  for (const server::Url& candidate : places.candidates(*domain)) {
    const util::Result<server::FetchResult> answer = server::fetch_json(candidate);
    if (!answer) continue;
    discovered = autodiscovered_server(answer.value());
    if (discovered) break;
  }
  if (!discovered) {
    const char* reason = outcome == server::DiscoveryOutcome::rate_limited ? "throttled"
                         : outcome == server::DiscoveryOutcome::failed     ? "unreachable"
                                                                           : "none";
    return api::json_value_response(json{{"reason", reason}, {"status", "none"}});
  }
  return api::json_value_response(server::check_server_json(*discovered, server::check_server(*discovered)));
}

api::LocalReply run_server_find(api::State& state, std::span<const std::uint8_t> body) {
  return find_server(state, body, standard_discovery_places());
}

api::LocalReply run_server_use(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  gate::Gate& gate = *state.gate;
  const std::optional<server::Url> wanted =
      server::normalize_server_url(text_field(request, "server").value_or(std::string()));
  const std::string current_text = server::server_address_text(gate::server_url(gate));
  const bool configured = gate.server_configured.load();

  // Leaving a server: its push registration is signed off first; a failed
  // sign-off does not hold up the change.
  if (!managed(state) && configured && wanted && server::server_address_text(*wanted) != current_text) {
    const std::string push_key = api::server_key(gate, device::push_sent_setting);
    if (offline::get_setting(*state.store, push_key)) {
      gate::GateRequest sign_off;
      sign_off.method = "DELETE";
      sign_off.path = "/api/app/push";
      (void)gate::send_via_gate(gate, sign_off);
      offline::delete_setting_family(*state.store, push_key);
    }
  }
  if (managed(state)) return status_reply("managed");
  if (!wanted) return status_reply("invalid");

  if (!(configured && server::server_address_text(*wanted) == current_text)) {
    const bool local = api::is_local_mode(*state.store);
    const std::int64_t waiting = outbox_rows_to_confirm(*state.store);
    const auto confirm = request.is_object() ? request.find("confirmOutbox") : request.end();
    const bool confirmed = request.is_object() && confirm != request.end() && confirm->is_boolean() && confirm->get<bool>();
    if (waiting > 0 && !local && !confirmed) {
      return api::json_value_response(json{{"count", waiting}, {"status", "outbox"}});
    }

    if (local) {
      api::delete_device_settings(*state.store);
    } else {
      api::forget_device_identity(state);
    }

    offline::put_setting(*state.store, "server", server::server_address_text(*wanted));
    gate::replace_server(gate, *wanted);
    api::shell(state)->set_window_titles(server::is_default_server(*wanted)
                                             ? std::nullopt
                                             : std::optional(server::server_label(*wanted)));
  }

  const std::string email(util::unicode_trim(text_field(request, "email").value_or(std::string())));
  state.sign_in_address.with([&](std::optional<std::string>& address) {
    address = email.empty() ? std::nullopt : std::optional(email);
  });
  return status_reply("ok");
}

}  // namespace commands
