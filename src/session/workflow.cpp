/*
 * Carries out the account and server steps of the session: a step reads the current server from
 * the gate, asks a server where the answer is needed, and then brings the local store into line
 * with it. Local rows are matched to logins by the key that offline::account_key builds from
 * server text and user. The steps also share three values in the state: return_session,
 * sign_in_address and adding_account are set while a sign-in is prepared, and login_page_query
 * turns them into the query of the login page. Refusals come back as an Outcome rather than an
 * exception.
 */
#include "session/workflow.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/device_store.hpp"
#include "gate/persist.hpp"
#include "gate/saved_session.hpp"
#include "api/local_mode.hpp"
#include "offline/accounts.hpp"
#include "offline/outbox.hpp"
#include "server/address.hpp"
#include "server/http.hpp"
#include "session/accounts.hpp"
#include "session/follow_up.hpp"
#include "session/servers.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace session {
namespace {

using nlohmann::json;

// A GET on this path reads the session's users; a POST with a user body signs that one user out.
constexpr std::string_view accounts_path = "/api/session/accounts";
// find_server tries the hosts in this order, and the first usable answer wins.
constexpr std::array<std::string_view, 2> autodiscover_prefixes = {"autodiscover", "vadirerozav"};

// Removes every trailing slash, so "host//" and "host" compare equal; a text of slashes alone
// becomes empty.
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
    // The search runs on the stripped text, so two entries that differ only in trailing slashes
    // count once. The gate's order is kept.
    if (text != current && std::find(others.begin(), others.end(), text) == others.end()) {
      others.push_back(std::move(text));
    }
  }
  return others;
}

// Reads the gate's list afresh on each call. sign_out_account depends on that: it asks once before
// its requests and once after them.
bool among_signed_in(api::State& state, const server::Url& url) {
  return gate::server_list_contains(server::url_text(url), gate::signed_in_servers(*state.gate));
}

// Sends to whatever server the gate currently points at, so a caller that means another one has to
// switch first. An HTTP error status comes back as a value and not as a failure, which is why
// callers test both.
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
  // An account without an entry in the counts has nothing waiting, the same as a count of zero.
  const std::map<std::string, std::int64_t> counts = offline::outbox_counts(store);
  const auto found = counts.find(account);
  return found != counts.end() && found->second > 0;
}

std::string user_body(const std::string& user) { return util::write_json(json{{"user", user}}); }

// The session's active user from an accounts answer: (answered 200 with JSON,
// its `active` when that is a text).
struct SessionAccounts {
  // Tells an answer that names no user from one that could not be read. sign_out_account treats
  // only the first as a session that has ended.
  bool read = false;
  std::optional<std::string> active;
  std::vector<std::string> others;
};

// Any status but 200, or a body that is not JSON, leaves `read` false. JSON that is not an object
// counts as read with no users. For {"active":"a","others":["b",7]} the result is active "a" and
// others "b", since entries that are not texts are skipped.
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

std::int64_t local_mailboxes(offline::OfflineStore& store) {
  return offline::external_account_count(store, offline::local_account);
}

// The server named by an autodiscovery answer, or none when the answer is not
// one.
std::optional<server::Url> autodiscovered_server(const server::FetchResult& answer) {
  if (answer.status < 200 || answer.status > 299) return std::nullopt;
  // Searches within the lower-cased type, so "application/json; charset=utf-8" passes as well as
  // other JSON types.
  if (util::ascii_lower(answer.content_type).find("json") == std::string::npos) return std::nullopt;
  const std::optional<json> value = util::read_json(answer.body, util::DuplicateKeys::last_wins);
  if (!value || !value->is_object()) return std::nullopt;
  const auto protocol = value->find("Protocol");
  const auto url = value->find("Url");
  if (protocol == value->end() || !protocol->is_string() || url == value->end() || !url->is_string()) {
    return std::nullopt;
  }
  const std::string& name = protocol->get_ref<const std::string&>();
  // The compared word has 11 letters; the length test keeps out a longer name that merely begins
  // with it.
  if (name.size() != 11 || !util::ascii_equal_ignoring_case(name, "vadirerozav")) return std::nullopt;
  // The address comes from the answering host, so it goes through normalization, which may still
  // yield none.
  return server::normalize_server_url(url->get_ref<const std::string&>());
}

// Outbox rows of the current account that failed or are mails being sent.
std::int64_t outbox_rows_to_confirm(offline::OfflineStore& store) {
  std::int64_t count = 0;
  for (const offline::OutboxEntry& entry : offline::outbox_list(store)) {
    // A row that is both failed and marked as sending counts once.
    if (entry.error || entry.sending) ++count;
  }
  return count;
}

}  // namespace

// The switch has no default branch, so a compiler that warns about unhandled enumerators can point
// at a new one without a word. The last return answers for values outside the enumeration.
std::string_view outcome_word(Outcome outcome) {
  switch (outcome) {
    case Outcome::ok:
      return "ok";
    case Outcome::invalid:
      return "invalid";
    case Outcome::managed:
      return "managed";
    case Outcome::unreachable:
      return "unreachable";
    case Outcome::signin:
      return "signin";
    case Outcome::outbox:
      return "outbox";
    case Outcome::failed:
      return "failed";
    case Outcome::servers:
      return "servers";
    case Outcome::full:
      return "full";
    case Outcome::none:
      return "none";
    case Outcome::unavailable:
      return "unavailable";
  }
  return "failed";
}

// Works in two passes: first the current server is asked for its session's users, then each login
// known to the store is given its state. For the current server the answer decides; for other
// servers, or when the current one cannot be reached, the store's record of signed-out accounts
// does.
AccountList list_accounts(api::State& state) {
  AccountList list;
  list.current = current_server_text(state);
  SessionAccounts session;
  std::vector<std::string> session_users;
  if (gate::has_session(*state.gate)) {
    const auto answer = send(state, "GET", accounts_path, std::string());
    if (!answer || gate::unavailable_status_failure(answer.value().status)) {
      // Set only for a missing answer or a status that means unavailable. Any other refusal leaves
      // session_users empty, so the current server's logins are then listed as signed out.
      list.offline = true;
    } else {
      session = read_session_accounts(answer.value());
      if (session.read) {
        if (session.active) session_users.push_back(*session.active);
        session_users.insert(session_users.end(), session.others.begin(), session.others.end());
        // Has to run before known_logins is read below, so that what is recorded here can show up
        // in this same list.
        for (const std::string& user : session_users) offline::record_session_user(*state.store, list.current, user);
      }
    }
  }

  const std::string current_account = offline::current_account(*state.store);
  const std::vector<std::string> others = other_signed_in_servers(state);
  const std::map<std::string, std::int64_t> waiting = offline::outbox_counts(*state.store);
  const std::set<std::string> signed_out = offline::signed_out_accounts(*state.store);
  // When the policy names a server, logins of other servers are left out of the list, though they
  // stay in the store.
  const std::optional<server::Url> fixed = policy_server_url(state);
  const std::optional<std::string> fixed_text =
      fixed ? std::optional(without_slashes(server::url_text(*fixed))) : std::nullopt;

  for (const offline::KnownLogin& login : offline::known_logins(*state.store)) {
    if (fixed_text && login.server != *fixed_text) continue;
    const std::string key = offline::account_key(login.server, login.user);
    ListedAccount entry;
    entry.user = login.user;
    entry.server = login.server;
    if (login.server == list.current) {
      if (list.offline) {
        entry.signed_in = !signed_out.contains(key);
        entry.active = key == current_account;
      } else {
        entry.signed_in = std::find(session_users.begin(), session_users.end(), login.user) != session_users.end();
        // Without an active user in the answer the optional is empty and equals no login, so none
        // is marked active.
        entry.active = session.active == login.user;
      }
    } else if (std::find(others.begin(), others.end(), login.server) != others.end()) {
      // These servers are not asked here, so the state comes from the store. `active` stays false,
      // as only a login of the current server can be active.
      entry.signed_in = !signed_out.contains(key);
    }
    const std::optional<server::Url> parsed = server::parse_url(login.server);
    // A stored server text that does not parse is shown as it stands instead of dropping the
    // login.
    entry.host = parsed ? server::server_label(*parsed) : login.server;
    const auto count = waiting.find(key);
    entry.waiting = count != waiting.end() ? count->second : 0;
    list.accounts.push_back(std::move(entry));
  }
  // `others` leaves out the current server, which is therefore added when it has a session: two
  // others plus a current session give 3.
  list.servers = static_cast<int>(others.size()) + (gate::has_session(*state.gate) ? 1 : 0);
  list.managed = fixed.has_value();
  return list;
}

// Switches the gate to the requested server if it differs, asks that server to make the user
// active, and only then points the local data at the account. If the server cannot be reached, the
// switch is undone; if it wants a sign-in, the gate stays on the new server.
Outcome activate_account(api::State& state, const server::Url& requested, const std::string& user) {
  // Declared first so that it is destroyed last: it spans the server switch, the requests and the
  // rekeying on every return path.
  const api::SwitchInFlight in_flight(state);
  gate::Gate& gate = *state.gate;
  // Both values are taken before any switch, because afterwards the gate answers with the new
  // server and they are needed for the way back.
  const server::Url previous = gate::server_url(gate);
  const std::string previous_account = offline::current_account(*state.store);

  bool switched = false;
  if (server::url_text(requested) != server::url_text(previous)) {
    if (policy_server_url(state)) return Outcome::managed;
    switch_server(state, requested);
    switched = true;
  }

  const auto answer = send(state, "POST", "/api/session/switch", user_body(user), true);
  std::uint64_t epoch = 0;
  if (!answer || gate::unavailable_status_failure(answer.value().status)) {
    if (switched) {
      switch_server(state, previous);
      // The epoch is read after switching back, so the data is keyed to the value in force at that
      // point.
      rekey_local_data(state, previous_account, gate.session_epoch.load());
    }
    return Outcome::unreachable;
  }
  if (answer.value().status == 200) {
    // A successful switch begins a new epoch; the branch below keeps the running one, because
    // there the user turns out to be active already.
    epoch = gate::next_session_epoch(gate);
  } else {
    // A refused switch is not yet an error. If the session's active user is already the wanted
    // one, the step goes on as a success; otherwise that user has to sign in.
    const auto accounts = send(state, "GET", accounts_path, std::string());
    const std::string trimmed(util::unicode_trim(user));
    if (!accounts || read_session_accounts(accounts.value()).active != trimmed) {
      if (switched) {
        // Remembers the server that was left. While this is set, login_page_query marks the
        // sign-in as a further one.
        state.return_session.with([&](std::optional<std::string>& slot) { slot = server::url_text(previous); });
      }
      return Outcome::signin;
    }
    epoch = gate.session_epoch.load();
  }
  // current_server_text now names the requested server, even after a switch. The account has to be
  // remembered first because rekey_local_data takes the key returned here.
  const std::string account = offline::remember_account(*state.store, current_server_text(state), user);
  rekey_local_data(state, account, epoch);
  return Outcome::ok;
}

// Works only on a signed-in server that is not the current one. Its requests are therefore
// addressed to that server with its own device key instead of going through send, which uses the
// current server. Local data is removed only after the server's side is settled.
Outcome sign_out_account(api::State& state, const server::Url& requested, const std::string& user) {
  gate::Gate& gate = *state.gate;
  const std::string server_text = server::url_text(requested);
  if (server_text == server::url_text(gate::server_url(gate)) || !among_signed_in(state, requested)) {
    return Outcome::invalid;
  }
  // Tested before any request, so a refusal leaves both the session and the store as they were.
  if (has_waiting_mail(*state.store, offline::account_key(server_text, user))) return Outcome::outbox;

  const device::SharedDeviceKey key = device::bound_device_key(*state.store, server_text);
  const auto accounts = gate::build_gate_request(gate, requested, key, "GET", accounts_path, {}, {});
  if (!accounts) return Outcome::unreachable;
  const SessionAccounts session = read_session_accounts(accounts.value());
  // The session has ended on 401, or when a readable answer names neither an active nor another
  // user. An unreadable answer, such as a 500, does not count, and the sign-out is still
  // attempted.
  const bool gone = accounts.value().status == 401 || (session.read && !session.active && session.others.empty());

  auto forget_server = [&] {
    gate::forget_resting_session(gate, server_text);
    offline::remove_known_account(*state.store, server_text);
  };
  if (gone) {
    // The check above looked at one user only. forget_server works on the whole server, so rows of
    // its other logins have to hold it back too.
    if (offline::outbox_counts_by_login(*state.store, server_text)) return Outcome::outbox;
    forget_server();
    return Outcome::ok;
  }

  const std::string trimmed(util::unicode_trim(user));
  const gate::Headers headers{{"content-type", "application/json"}};
  // A placeholder that both branches below overwrite.
  util::Result<gate::GateResponse> signed_out = util::Failure{""};
  // The active user leaves through the logout path without a body; another user has to be named in
  // the body. An empty `active` differs from the name and takes the first branch.
  if (session.active != trimmed) {
    const std::string payload = user_body(user);
    const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    signed_out = gate::build_gate_request(gate, requested, key, "POST", accounts_path, headers, bytes);
  } else {
    signed_out = gate::build_gate_request(gate, requested, key, "POST", "/api/logout", headers, {});
  }
  if (!signed_out) return Outcome::unreachable;
  // A refusal by the server keeps the local data, so the sign-out can be tried again.
  if (signed_out.value().status >= 400) return Outcome::failed;
  // Asked again after the request. If the server is still signed in, other users remain on it and
  // only this account's data goes; otherwise the whole server is forgotten.
  if (among_signed_in(state, requested)) {
    offline::remove_account_data(*state.store, offline::account_key(server_text, user));
  } else {
    forget_server();
  }
  return Outcome::ok;
}

// Purely local: no server is asked, and nothing is deleted while mail waits.
Outcome forget_account(api::State& state, const std::string& server_text, const std::string& user) {
  const std::string key = offline::account_key(server_text, user);
  if (has_waiting_mail(*state.store, key)) return Outcome::outbox;
  offline::remove_account_data(*state.store, key);
  offline::delete_known_account(*state.store, server_text, user);
  return Outcome::ok;
}

Outcome prepare_added_account(api::State& state, const std::optional<std::string>& server_field,
                              const std::string& email) {
  gate::Gate& gate = *state.gate;
  const server::Url current = gate::server_url(gate);
  // A field that cannot be normalized gives none and is treated like a missing one, so the current
  // server stays.
  const std::optional<server::Url> wanted = server_field ? server::normalize_server_url(*server_field) : std::nullopt;
  if (wanted && server::server_address_text(*wanted) != server::server_address_text(current)) {
    if (policy_server_url(state)) return Outcome::managed;
    const std::vector<server::Url> signed_in = gate::signed_in_servers(gate);
    // Two others besides the current server make up max_servers (3). A server already signed in
    // adds none and may be chosen even then.
    if (!gate::server_list_contains(server::url_text(*wanted), signed_in) && !signed_in.empty() &&
        other_signed_in_servers(state).size() >= 2) {
      return Outcome::servers;
    }
    // Stores the server being left, so that the login page can be told that an earlier session
    // exists.
    state.return_session.with([&](std::optional<std::string>& slot) { slot = server::url_text(current); });
    switch_server(state, *wanted);
  }

  // Read after the possible switch, so it concerns the server on which the sign-in will take
  // place.
  const bool has_session = gate::has_session(gate);
  // All three cookies have to be present: with two of them there is still room for one more
  // account.
  const bool full = gate.cookie_jar.with([](const gate::CookieJar& jar) {
    return jar.contains("vek_more_0") && jar.contains("vek_more_1") && jar.contains("vek_more_2");
  });
  if (has_session && full) return Outcome::full;

  const std::string trimmed(util::unicode_trim(email));
  // A blank address clears the hint, so one from an earlier attempt cannot reach the login page.
  state.sign_in_address.with(
      [&](std::optional<std::string>& address) { address = trimmed.empty() ? std::nullopt : std::optional(trimmed); });
  state.adding_account = has_session;
  return Outcome::ok;
}

// Builds the query from the shared sign-in state. With neither a pending return nor an added
// account, no policy server, the hint "ab" and two mails being sent, it is
// app=1&anderer=1&login_hint=ab&ausgang=2.
server::Url login_page_query(const server::Url& url, std::string_view path, api::State& state) {
  if (path != "/login") return url;
  std::vector<std::pair<std::string, std::string>> pairs{{"app", "1"}};
  const bool return_pending =
      state.return_session.with([](const std::optional<std::string>& slot) { return slot.has_value(); });
  // At most one of the two markers is added. Under a policy server neither appears unless an
  // account is being added or a return is pending.
  if (state.adding_account.load() || return_pending) {
    pairs.emplace_back("weiteres", "1");
  } else if (!policy_server_url(state)) {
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
  // Replaces the URL's own query entirely; nothing from it is carried over.
  decorated.query = std::move(query);
  return decorated;
}

bool server_managed(const api::State& state) { return policy_server_url(state).has_value(); }

ServerSummary server_summary(api::State& state) {
  // Read once, so that address and label describe the same server.
  const server::Url current = gate::server_url(*state.gate);
  ServerSummary summary;
  summary.configured = state.gate->server_configured.load();
  summary.server = server::server_address_text(current);
  summary.host = server::server_label(current);
  summary.managed = server_managed(state);
  summary.local = api::is_local_mode(*state.store);
  summary.local_offered = no_server_session(state);
  summary.local_mailboxes = local_mailboxes(*state.store);
  return summary;
}

Outcome use_local_mode(api::State& state) {
  // Device-only mode needs a mailbox of another provider to work on; without
  // one (and outside the mode) there is nothing to switch to.
  if (local_mailboxes(*state.store) == 0 && !offline::is_local_mode(*state.store)) return Outcome::none;
  return enter_local_mode(state, gate::signed_in_servers(*state.gate)) ? Outcome::ok : Outcome::unavailable;
}

ServerChange use_server(api::State& state, const std::optional<server::Url>& wanted, bool confirm_outbox,
                        const std::string& email) {
  gate::Gate& gate = *state.gate;
  const std::string current_text = server::server_address_text(gate::server_url(gate));
  const bool configured = gate.server_configured.load();

  // Leaving a server: its push registration is signed off first; a failed
  // sign-off does not hold up the change.
  if (!server_managed(state) && configured && wanted && server::server_address_text(*wanted) != current_text) {
    // The DELETE goes to the gate's current server and the setting is keyed by that server, so
    // both have to be handled before replace_server. Without the setting there is no registration
    // to sign off.
    const std::string push_key =
        device::server_key(device::push_sent_setting, server::url_text(gate::server_url(gate)));
    if (offline::get_setting(*state.store, push_key)) {
      gate::GateRequest sign_off;
      sign_off.method = "DELETE";
      sign_off.path = "/api/app/push";
      (void)gate::send_via_gate(gate, sign_off);
      offline::delete_setting_family(*state.store, push_key);
    }
  }
  if (server_managed(state)) return {Outcome::managed, 0};
  if (!wanted) return {Outcome::invalid, 0};

  // Naming the configured server again changes only the sign-in hint. An installation not yet
  // configured goes through the change even for the same address, so that the setting gets
  // written.
  if (!(configured && server::server_address_text(*wanted) == current_text)) {
    const bool local = api::is_local_mode(*state.store);
    const std::int64_t waiting = outbox_rows_to_confirm(*state.store);
    // In device-only mode no confirmation is asked. Otherwise the count travels with the outcome,
    // so the caller can say how many rows are affected.
    if (waiting > 0 && !local && !confirm_outbox) return {Outcome::outbox, waiting};

    if (local) {
      delete_device_settings(*state.store);
    } else {
      forget_device_identity(state);
    }

    // The setting and the running gate have to change together: the first holds for later starts,
    // the second for requests from now on.
    offline::put_setting(*state.store, "server", server::server_address_text(*wanted));
    gate::replace_server(gate, *wanted);
    api::shell(state)->set_window_titles(
        server::is_default_server(*wanted) ? std::nullopt : std::optional(server::server_label(*wanted)));
  }

  const std::string trimmed(util::unicode_trim(email));
  state.sign_in_address.with(
      [&](std::optional<std::string>& address) { address = trimmed.empty() ? std::nullopt : std::optional(trimmed); });
  return {Outcome::ok, 0};
}

std::vector<server::Url> autodiscover_candidates(std::string_view domain) {
  std::vector<server::Url> candidates;
  for (const std::string_view prefix : autodiscover_prefixes) {
    const std::string text = "https://" + std::string(prefix) + "." + std::string(domain) +
                             "/autodiscover/autodiscover.json?Protocol=quelmarmail";
    // A domain that does not form a valid URL yields no candidate, so the list can be shorter than
    // the prefixes, or empty.
    if (std::optional<server::Url> url = server::parse_url(text)) candidates.push_back(std::move(*url));
  }
  return candidates;
}

DiscoveryPlaces standard_discovery_places() {
  return DiscoveryPlaces{server::default_server(), autodiscover_candidates};
}

// Asks the central discovery first and turns to the domain's own hosts only when that does not
// name the default server.
FoundServer find_server(std::string_view domain, const DiscoveryPlaces& places) {
  // Starts as failed, so a request that cannot be built or gets no answer is later reported as
  // "unreachable".
  server::DiscoveryOutcome outcome = server::DiscoveryOutcome::failed;
  if (const std::optional<server::Url> request = server::discover_server_on(places.discovery_base, domain)) {
    const util::Result<server::FetchResult> answer = server::fetch_json(*request);
    if (answer) outcome = server::discover_result(answer.value().status, answer.value().body);
  }
  if (outcome == server::DiscoveryOutcome::found) return FoundServer{server::default_server(), true, {}};

  for (const server::Url& candidate : places.candidates(domain)) {
    const util::Result<server::FetchResult> answer = server::fetch_json(candidate);
    // A host that does not answer is passed over; often only one of them exists.
    if (!answer) continue;
    if (std::optional<server::Url> discovered = autodiscovered_server(answer.value())) {
      return FoundServer{std::move(discovered), false, {}};
    }
  }
  // The reason reflects the central lookup alone. If that answered without a match and both hosts
  // time out, the result is "none", not "unreachable".
  const char* reason = outcome == server::DiscoveryOutcome::rate_limited ? "throttled"
                       : outcome == server::DiscoveryOutcome::failed     ? "unreachable"
                                                                         : "none";
  return FoundServer{std::nullopt, false, reason};
}

}  // namespace session
