/*
 * Brings the local data, the gate's session and the shell into line after an account or server
 * change. Most follow-ups take a user name from a JSON body, have the store turn it into an
 * account and hand that, with a session epoch, to rekey_local_data; an empty account stands for
 * nobody signed in. When the server names no next user, logout looks for another signed-in server,
 * as revocation does, and moves there through switch_to_next_server; failing that, the local data
 * is wiped. Steps that concern the old server run before the move, because the gate's address is
 * read afresh at each use.
 */
#include "api/follow_up.hpp"

#include <algorithm>
#include <set>

#include "api/accounts.hpp"
#include "api/hooks.hpp"
#include "api/servers.hpp"
#include "device/device_key.hpp"
#include "gate/persist.hpp"
#include "offline/accounts.hpp"
#include "server/address.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace api {
namespace {

// A copy of the member when the value is an object holding it as a text.
std::optional<std::string> text_member(std::span<const std::uint8_t> bytes, const char* name) {
  // With last_wins a repeated key is accepted, so {"user":"a","user":"b"} gives "b". A body that
  // is no JSON object, or whose member is missing, null or a number, gives nothing.
  const std::optional<nlohmann::json> value = util::read_json(bytes, util::DuplicateKeys::last_wins);
  if (!value || !value->is_object()) return std::nullopt;
  const auto member = value->find(name);
  if (member == value->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<std::string> user_of(std::span<const std::uint8_t> bytes) { return text_member(bytes, "user"); }
std::optional<std::string> next_of(std::span<const std::uint8_t> bytes) { return text_member(bytes, "next"); }

std::string current_server_text(const State& state) { return server::url_text(gate::server_url(*state.gate)); }

// {"next":…,"ok":true}: the user of the server that took over, or null.
LocalReply logout_reply(const std::optional<std::string>& next) {
  // An empty user is written as "", not null: it tells that a server took over but no login for it
  // was found, while null tells that none took over.
  nlohmann::json body{{"ok", true}};
  body["next"] = next ? nlohmann::json(*next) : nlohmann::json(nullptr);
  return json_value_response(std::move(body));
}

}  // namespace

std::optional<server::Url> policy_server_url(const State& state) { return policy::policy_server_url(state.policy); }

// Returns the user at the server moved to, "" when that user is unknown, or nothing when no other
// server is signed in; in that last case the session and the server stay untouched.
std::optional<std::string> switch_to_next_server(State& state) {
  const std::string current = current_server_text(state);
  std::vector<server::Url> candidates = gate::signed_in_servers(*state.gate);
  std::erase_if(candidates, [&](const server::Url& url) { return server::url_text(url) == current; });
  const std::set<std::string> signed_out = offline::signed_out_accounts(*state.store);

  // Known logins are compared without trailing slashes, so a URL text ending in "/" still matches
  // a login stored without it.
  auto without_slashes = [](std::string text) {
    while (text.ends_with('/')) text.pop_back();
    return text;
  };
  std::optional<std::pair<server::Url, std::string>> chosen;
  // The order of known_logins decides: the first login wins whose server is still a candidate and
  // whose account was not signed out.
  for (const offline::KnownLogin& login : offline::known_logins(*state.store)) {
    const auto match = std::find_if(candidates.begin(), candidates.end(), [&](const server::Url& url) {
      return without_slashes(server::url_text(url)) == login.server;
    });
    if (match != candidates.end() && !signed_out.contains(offline::account_key(login.server, login.user))) {
      chosen.emplace(*match, login.user);
      break;
    }
  }
  // No usable login was found, but a session exists elsewhere, so the first candidate is taken
  // with an empty user.
  if (!chosen && !candidates.empty()) chosen.emplace(candidates.front(), std::string());
  if (!chosen) return std::nullopt;

  // Lives until the function returns, so it spans both the clearing of the session and the switch.
  const SwitchInFlight in_flight(state);
  gate::clear_session(*state.gate);
  switch_server(state, chosen->first);
  return chosen->second;
}

// Turns the current account's stored rows into list entries, for example
// {"external":true,"id":"ext:2","name":the email}. A row that is no JSON object, or lacks a text
// id or email, is skipped and the rest are still listed.
std::vector<nlohmann::json> external_account_entries(offline::OfflineStore& store) {
  const std::string owner = offline::current_account(store);
  const std::vector<offline::Bytes> rows = offline::external_account_rows(store, owner);
  std::vector<nlohmann::json> entries;
  for (const offline::Bytes& row : rows) {
    const std::optional<nlohmann::json> account = util::read_json(row, util::DuplicateKeys::last_wins);
    if (!account || !account->is_object()) continue;
    const auto id = account->find("id");
    const auto email = account->find("email");
    if (id == account->end() || !id->is_string() || email == account->end() || !email->is_string()) continue;
    entries.push_back(nlohmann::json{{"external", true}, {"id", *id}, {"name", *email}});
  }
  return entries;
}

void switch_follow_up(State& state, std::span<const std::uint8_t> request_body) {
  // The epoch is taken before any store work, and both branches below re-key with this same value.
  const std::uint64_t epoch = gate::next_session_epoch(*state.gate);
  const std::optional<std::string> user = user_of(request_body);
  if (user && !user->empty()) {
    const std::string account = offline::remember_account(*state.store, current_server_text(state), *user);
    rekey_local_data(state, account, epoch);
  } else {
    // A missing or empty user re-keys to the empty account, and nothing is remembered in the
    // store.
    rekey_local_data(state, "", epoch);
  }
}

// Tries three outcomes in order: the answer names the next user on this server, another server is
// signed in, or nobody is left. Only the second replaces the server's answer.
std::optional<LocalReply> logout_follow_up(State& state, const std::string& account, const LocalReply& answer) {
  const std::uint64_t epoch = gate::next_session_epoch(*state.gate);
  // The key contains the gate's current server address, so this has to run before
  // switch_to_next_server can change it.
  offline::delete_setting_family(*state.store, server_key(*state.gate, device::push_sent_setting));
  // A "next" of null is not a text and falls through to the branches below.
  if (const std::optional<std::string> next = next_of(answer.body)) {
    offline::remove_account_data(*state.store, account);
    const std::string next_account = offline::remember_account(*state.store, current_server_text(state), *next);
    rekey_local_data(state, next_account, epoch);
    shell(state)->account_signed_out();
    return std::nullopt;
  }
  if (other_server_signed_in(state)) {
    offline::remove_account_data(*state.store, account);
    const std::optional<std::string> taken_over = switch_to_next_server(state);
    shell(state)->account_signed_out();
    return logout_reply(taken_over.value_or(std::string()));
  }
  offline::wipe_local_data(*state.store);
  // Uses the epoch as it stands after the wipe instead of the one taken at the top.
  rekey_local_data(state, "", state.gate->session_epoch.load());
  shell(state)->clear_browsing_data();
  if (!policy_server_url(state)) state.start_view_server_choice = true;
  return std::nullopt;
}

void account_removal_follow_up(State& state, std::span<const std::uint8_t> request_body) {
  if (const std::optional<std::string> user = user_of(request_body)) {
    offline::remove_account_data(*state.store, offline::account_key(current_server_text(state), *user));
  }
}

void bootstrap_rekeying(State& state, const LocalReply& answer, const std::string& request_key,
                        std::uint64_t start_epoch) {
  // Without a user in the answer there is no account to file it under, so it is neither re-keyed
  // nor cached.
  const std::optional<std::string> user = user_of(answer.body);
  if (!user) return;
  const std::string account = offline::remember_account(*state.store, current_server_text(state), *user);
  // The caller's start epoch is passed on, not a new one, which ties the re-keying to the session
  // in which the request began.
  rekey_local_data(state, account, start_epoch);
  cache_put(*state.store, account, request_key, answer);
}

void device_revoked_follow_up(State& state, std::uint64_t start_epoch) {
  state.revoked_host.with([&](std::optional<std::string>& host) {
    // A revocation belongs to the session that sent the request. If that began in epoch 4 and the
    // gate is now at 5, the answer is stale and must not touch the newer session.
    if (state.gate->session_epoch.load() != start_epoch) return;
    const server::Url server = gate::server_url(*state.gate);
    const std::string server_text = server::url_text(server);
    state.device_revoked = true;
    device::forget_device_key(*state.store, server_text);
    if (other_server_signed_in(state)) {
      // The label comes from the copy of the URL made above, since the switch below changes the
      // gate's server. answer_revoked later reports this host.
      host = server::server_label(server);
      offline::remove_known_account(*state.store, server_text);
      switch_to_next_server(state);
    } else {
      offline::wipe_local_data(*state.store);
      gate::clear_session(*state.gate);
      rekey_local_data(state, "", state.gate->session_epoch.load());
      shell(state)->clear_browsing_data();
    }
  });
}

std::optional<LocalReply> local_logout(State& state) {
  offline::delete_setting_family(*state.store, server_key(*state.gate, device::push_sent_setting));
  if (other_server_signed_in(state)) {
    offline::remove_known_account(*state.store, current_server_text(state));
    const std::optional<std::string> taken_over = switch_to_next_server(state);
    return logout_reply(taken_over.value_or(std::string()));
  }
  gate::clear_session(*state.gate);
  // Both the binding test and the key are read from the store, so the key is put back into the
  // gate before the store is wiped.
  if (is_device_bound(*state.gate, *state.store)) {
    const std::string server_text = current_server_text(state);
    gate::load_device_key(*state.gate, server_text, device::device_signing_key(*state.store, server_text));
  }
  offline::wipe_local_data(*state.store);
  rekey_local_data(state, "", state.gate->session_epoch.load());
  shell(state)->clear_browsing_data();
  // A server set by policy leaves nothing to choose, so the start view is the mail; otherwise it
  // is the server choice.
  if (policy_server_url(state)) {
    state.start_view_mail = true;
  } else {
    state.start_view_server_choice = true;
  }
  return logout_reply(std::nullopt);
}

// Adds the external accounts to a successful account list. An answer for another path, with
// another status or without an "accounts" array is returned unchanged, headers included.
LocalReply complete_account_list(State& state, std::string_view path, LocalReply answer) {
  if (path != "/api/accounts" || answer.status != 200) return answer;
  std::optional<nlohmann::json> value = util::read_json(answer.body, util::DuplicateKeys::last_wins);
  if (!value || !value->is_object()) return answer;
  const auto accounts = value->find("accounts");
  if (accounts == value->end() || !accounts->is_array()) return answer;
  for (nlohmann::json& entry : external_account_entries(*state.bridge.store)) accounts->push_back(std::move(entry));
  const std::string text = util::write_json(*value);
  answer.body.assign(text.begin(), text.end());
  // The server's length no longer matches the new body; the scheme handler
  // frames the reply itself.
  std::erase_if(answer.headers,
                [](const auto& header) { return util::ascii_equal_ignoring_case(header.first, "content-length"); });
  return answer;
}

}  // namespace api
