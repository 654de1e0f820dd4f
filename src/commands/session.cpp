#include "commands/session.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "api/accounts.hpp"
#include "api/follow_up.hpp"
#include "api/outbox_replay.hpp"
#include "api/servers.hpp"
#include "commands/dispatch.hpp"
#include "device/device_key.hpp"
#include "gate/persist.hpp"
#include "gate/saved_session.hpp"
#include "offline/accounts.hpp"
#include "offline/outbox.hpp"
#include "server/address.hpp"
#include "util/json.hpp"
#include "util/unicode.hpp"

namespace commands {
namespace {

using nlohmann::json;

constexpr int max_servers = 3;
constexpr std::string_view accounts_path = "/api/session/accounts";

std::string without_slashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

std::string current_server_text(const api::State& state) {
  return without_slashes(server::url_text(gate::server_url(*state.gate)));
}

// Signed-in servers other than the current one, without trailing "/", each once.
std::vector<std::string> other_signed_in_servers(api::State& state) {
  const std::string current = current_server_text(state);
  std::vector<std::string> others;
  for (const server::Url& url : gate::signed_in_servers(*state.gate)) {
    std::string text = without_slashes(server::url_text(url));
    if (text != current && std::find(others.begin(), others.end(), text) == others.end()) {
      others.push_back(std::move(text));
    }
  }
  return others;
}

bool among_signed_in(api::State& state, const server::Url& url) {
  return gate::server_list_contains(server::url_text(url), gate::signed_in_servers(*state.gate));
}

util::Result<gate::GateResponse> send(api::State& state, std::string_view method, std::string_view path,
                                      std::string body, bool session_change = false) {
  gate::GateRequest request;
  request.method = std::string(method);
  request.path = std::string(path);
  if (!body.empty()) request.headers.emplace_back("content-type", "application/json");
  const std::vector<std::uint8_t> bytes(body.begin(), body.end());
  request.body = bytes;
  request.session_change = session_change;
  return gate::send_via_gate(*state.gate, request);
}

// True when the outbox holds rows of that account.
bool has_waiting_mail(offline::OfflineStore& store, const std::string& account) {
  const std::map<std::string, std::int64_t> counts = offline::outbox_counts(store);
  const auto found = counts.find(account);
  return found != counts.end() && found->second > 0;
}

std::string user_body(const std::string& user) { return util::write_json(json{{"user", user}}); }

// The session's active user from an accounts answer: (answered 200 with JSON,
// its `active` when that is a text).
struct SessionAccounts {
  bool read = false;
  std::optional<std::string> active;
  std::vector<std::string> others;
};

SessionAccounts read_session_accounts(const gate::GateResponse& answer) {
  SessionAccounts accounts;
  if (answer.status != 200) return accounts;
  const std::optional<json> value = util::read_json(answer.body, util::DuplicateKeys::last_wins);
  if (!value) return accounts;
  accounts.read = true;
  if (!value->is_object()) return accounts;
  if (const auto active = value->find("active"); active != value->end() && active->is_string()) {
    accounts.active = active->get<std::string>();
  }
  if (const auto others = value->find("others"); others != value->end() && others->is_array()) {
    for (const json& other : *others) {
      if (other.is_string()) accounts.others.push_back(other.get<std::string>());
    }
  }
  return accounts;
}

}  // namespace

api::LocalReply run_session_list(api::State& state, std::span<const std::uint8_t>) {
  const std::string current = current_server_text(state);
  bool offline_listing = false;
  SessionAccounts session;
  std::vector<std::string> session_users;
  if (gate::has_session(*state.gate)) {
    const auto answer = send(state, "GET", accounts_path, std::string());
    if (!answer || gate::unavailable_status_failure(answer.value().status)) {
      offline_listing = true;
    } else {
      session = read_session_accounts(answer.value());
      if (session.read) {
        if (session.active) session_users.push_back(*session.active);
        session_users.insert(session_users.end(), session.others.begin(), session.others.end());
        for (const std::string& user : session_users) offline::record_session_user(*state.store, current, user);
      }
    }
  }

  const std::string current_account = offline::current_account(*state.store);
  const std::vector<std::string> others = other_signed_in_servers(state);
  const std::map<std::string, std::int64_t> waiting = offline::outbox_counts(*state.store);
  const std::set<std::string> signed_out = offline::signed_out_accounts(*state.store);
  const std::optional<server::Url> fixed = api::policy_server_url(state);
  const std::optional<std::string> fixed_text =
      fixed ? std::optional(without_slashes(server::url_text(*fixed))) : std::nullopt;

  json accounts = json::array();
  for (const offline::KnownLogin& login : offline::known_logins(*state.store)) {
    if (fixed_text && login.server != *fixed_text) continue;
    const std::string key = offline::account_key(login.server, login.user);
    bool signed_in = false;
    bool active = false;
    if (login.server == current) {
      if (offline_listing) {
        signed_in = !signed_out.contains(key);
        active = key == current_account;
      } else {
        signed_in = std::find(session_users.begin(), session_users.end(), login.user) != session_users.end();
        active = session.active == login.user;
      }
    } else if (std::find(others.begin(), others.end(), login.server) != others.end()) {
      signed_in = !signed_out.contains(key);
    }
    const std::optional<server::Url> parsed = server::parse_url(login.server);
    const auto count = waiting.find(key);
    accounts.push_back(json{{"user", login.user},
                            {"server", login.server},
                            {"host", parsed ? server::server_label(*parsed) : login.server},
                            {"active", active},
                            {"signedIn", signed_in},
                            {"waiting", count != waiting.end() ? count->second : 0}});
  }
  const int servers = static_cast<int>(others.size()) + (gate::has_session(*state.gate) ? 1 : 0);
  return api::json_value_response(json{{"accounts", std::move(accounts)},
                                       {"current", current},
                                       {"servers", servers},
                                       {"maxServers", max_servers},
                                       {"managed", fixed.has_value()},
                                       {"offline", offline_listing},
                                       {"switchWithOutbox", true}});
}

api::LocalReply run_session_activate(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  const std::optional<server::Url> requested = api::session_server_arg(state, request);
  const std::optional<std::string> user = text_field(request, "user");
  if (!requested || !user) return status_reply("invalid");

  const api::SwitchInFlight in_flight(state);
  gate::Gate& gate = *state.gate;
  const server::Url previous = gate::server_url(gate);
  const std::string previous_account = offline::current_account(*state.store);

  bool switched = false;
  if (server::url_text(*requested) != server::url_text(previous)) {
    if (api::policy_server_url(state)) return status_reply("managed");
    api::switch_server(state, *requested);
    switched = true;
  }

  const auto answer = send(state, "POST", "/api/session/switch", user_body(*user), true);
  std::uint64_t epoch = 0;
  if (!answer || gate::unavailable_status_failure(answer.value().status)) {
    if (switched) {
      api::switch_server(state, previous);
      api::rekey_local_data(state, previous_account, gate.session_epoch.load());
    }
    return status_reply("unreachable");
  }
  if (answer.value().status == 200) {
    epoch = gate::next_session_epoch(gate);
  } else {
    const auto accounts = send(state, "GET", accounts_path, std::string());
    const std::string trimmed(util::unicode_trim(*user));
    if (!accounts || read_session_accounts(accounts.value()).active != trimmed) {
      if (switched) {
        state.return_session.with(
            [&](std::optional<std::string>& slot) { slot = server::url_text(previous); });
      }
      return status_reply("signin");
    }
    epoch = gate.session_epoch.load();
  }
  const std::string account = offline::remember_account(*state.store, current_server_text(state), *user);
  api::rekey_local_data(state, account, epoch);
  return status_reply("ok");
}

api::LocalReply run_session_signout(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  const std::optional<server::Url> requested = api::session_server_arg(state, request);
  const std::optional<std::string> user = text_field(request, "user");
  if (!requested || !user) return status_reply("invalid");
  gate::Gate& gate = *state.gate;
  const std::string server_text = server::url_text(*requested);
  if (server_text == server::url_text(gate::server_url(gate)) || !among_signed_in(state, *requested)) {
    return status_reply("invalid");
  }
  if (has_waiting_mail(*state.store, offline::account_key(server_text, *user))) return status_reply("outbox");

  const device::SharedDeviceKey key = device::bound_device_key(*state.store, server_text);
  const auto accounts = gate::build_gate_request(gate, *requested, key, "GET", accounts_path, {}, {});
  if (!accounts) return status_reply("unreachable");
  const SessionAccounts session = read_session_accounts(accounts.value());
  const bool gone = accounts.value().status == 401 || (session.read && !session.active && session.others.empty());

  auto forget_server = [&] {
    gate::forget_resting_session(gate, server_text);
    offline::remove_known_account(*state.store, server_text);
  };
  if (gone) {
    if (api::outbox_counts_by_login(state, server_text)) return status_reply("outbox");
    forget_server();
    return status_reply("ok");
  }

  const std::string trimmed(util::unicode_trim(*user));
  const gate::Headers headers{{"content-type", "application/json"}};
  util::Result<gate::GateResponse> signed_out = util::Failure{""};
  if (session.active != trimmed) {
    const std::string payload = user_body(*user);
    const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    signed_out = gate::build_gate_request(gate, *requested, key, "POST", accounts_path, headers, bytes);
  } else {
    signed_out = gate::build_gate_request(gate, *requested, key, "POST", "/api/logout", headers, {});
  }
  if (!signed_out) return status_reply("unreachable");
  if (signed_out.value().status >= 400) return status_reply("failed");
  if (among_signed_in(state, *requested)) {
    offline::remove_account_data(*state.store, offline::account_key(server_text, *user));
  } else {
    forget_server();
  }
  return status_reply("ok");
}

api::LocalReply run_session_forget(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  const std::optional<std::string> server_text = text_field(request, "server");
  const std::optional<std::string> user = text_field(request, "user");
  if (!server_text || !user) return api::json_value_response(json{{"ok", true}});
  const std::string key = offline::account_key(*server_text, *user);
  if (has_waiting_mail(*state.store, key)) return api::json_value_response(json{{"ok", false}, {"status", "outbox"}});
  offline::remove_account_data(*state.store, key);
  offline::delete_known_account(*state.store, *server_text, *user);
  return api::json_value_response(json{{"ok", true}});
}

api::LocalReply run_session_add(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  gate::Gate& gate = *state.gate;
  const server::Url current = gate::server_url(gate);
  const std::optional<std::string> server_field = text_field(request, "server");
  const std::optional<server::Url> wanted = server_field ? server::normalize_server_url(*server_field) : std::nullopt;
  if (wanted && server::server_address_text(*wanted) != server::server_address_text(current)) {
    if (api::policy_server_url(state)) return status_reply("managed");
    const std::vector<server::Url> signed_in = gate::signed_in_servers(gate);
    if (!gate::server_list_contains(server::url_text(*wanted), signed_in) && !signed_in.empty() &&
        other_signed_in_servers(state).size() >= 2) {
      return status_reply("servers");
    }
    state.return_session.with([&](std::optional<std::string>& slot) { slot = server::url_text(current); });
    api::switch_server(state, *wanted);
  }

  const bool has_session = gate::has_session(gate);
  const bool full = gate.cookie_jar.with([](const gate::CookieJar& jar) {
    return jar.contains("vek_more_0") && jar.contains("vek_more_1") && jar.contains("vek_more_2");
  });
  if (has_session && full) return status_reply("full");

  const std::string email(util::unicode_trim(text_field(request, "email").value_or(std::string())));
  state.sign_in_address.with([&](std::optional<std::string>& address) {
    address = email.empty() ? std::nullopt : std::optional(email);
  });
  state.adding_account = has_session;
  return status_reply("ok");
}

server::Url login_page_query(const server::Url& url, std::string_view path, api::State& state) {
  if (path != "/login") return url;
  std::vector<std::pair<std::string, std::string>> pairs{{"app", "1"}};
  const bool return_pending =
      state.return_session.with([](const std::optional<std::string>& slot) { return slot.has_value(); });
  if (state.adding_account.load() || return_pending) {
    pairs.emplace_back("weiteres", "1");
  } else if (!api::policy_server_url(state)) {
    pairs.emplace_back("anderer", "1");
  }
  const std::optional<std::string> hint =
      state.sign_in_address.with([](const std::optional<std::string>& address) { return address; });
  if (hint) pairs.emplace_back("login_hint", *hint);
  if (const std::int64_t sending = offline::count_sending(*state.store); sending > 0) {
    pairs.emplace_back("ausgang", std::to_string(sending));
  }
  std::string query;
  for (const auto& [name, value] : pairs) {
    if (!query.empty()) query += '&';
    query += server::form_encode(name) + "=" + server::form_encode(value);
  }
  server::Url decorated = url;
  decorated.query = std::move(query);
  return decorated;
}

}  // namespace commands
