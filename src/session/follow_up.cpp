/*
 * Carries out what a change of the server session means for the local data, and enters these steps
 * into the router's table. A step reads the exchange's reply, changes the gateway's session, the
 * store and the account key, and may put another reply in place of the server's. Logout and a
 * revoked device share one fork: with another server signed in, the data of the ended session is
 * dropped and switch_to_next_server takes over, otherwise everything local is wiped and the empty
 * account is keyed. Several steps read the current server's text to build store keys, so they must
 * do that before the switch makes another server current.
 */
#include "session/follow_up.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "session/accounts.hpp"
#include "session/device_only.hpp"
#include "api/local_mode.hpp"
#include "api/routes.hpp"
#include "session/servers.hpp"
#include "device/device_store.hpp"
#include "gate/persist.hpp"
#include "offline/cache.hpp"
#include "offline/accounts.hpp"
#include "server/address.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace session {

using api::add_follow_up;
using api::add_handler;
using api::answer_revoked;
using api::Call;
using api::Exchange;
using api::FollowUpWhen;
using api::HandlerStep;
using api::json_value_response;
using api::LocalReply;
using api::Route;
using api::shell;
using api::State;
using api::Step;
using api::SwitchInFlight;
using api::Then;

namespace {

// A copy of the member when the value is an object holding it as a text.
std::optional<std::string> text_member(const nlohmann::json* value, const char* name) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const auto member = value->find(name);
  if (member == value->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Bytes that do not parse end like a missing member, and of a repeated key the last value counts.
std::optional<std::string> text_member(std::span<const std::uint8_t> bytes, const char* name) {
  const std::optional<nlohmann::json> value = util::read_json(bytes, util::DuplicateKeys::last_wins);
  return text_member(value ? &*value : nullptr, name);
}

std::optional<std::string> user_of(std::span<const std::uint8_t> bytes) { return text_member(bytes, "user"); }
std::optional<std::string> user_of(const nlohmann::json* body) { return text_member(body, "user"); }
std::optional<std::string> next_of(std::span<const std::uint8_t> bytes) { return text_member(bytes, "next"); }

// Read from the gateway at each call, so the result differs before and after a switch.
std::string current_server_text(const State& state) { return server::url_text(gate::server_url(*state.gate)); }

// {"next":…,"ok":true}: the user of the server that took over, or null.
LocalReply logout_reply(const std::optional<std::string>& next) {
  nlohmann::json body{{"ok", true}};
  body["next"] = next ? nlohmann::json(*next) : nlohmann::json(nullptr);
  return json_value_response(std::move(body));
}

}  // namespace

std::optional<server::Url> policy_server_url(const State& state) { return policy::policy_server_url(state.policy); }

std::optional<std::string> switch_to_next_server(State& state) {
  const std::string current = current_server_text(state);
  std::vector<server::Url> candidates = gate::signed_in_servers(*state.gate);
  // With the current server out of the candidates, neither the login loop nor the fallback can
  // choose it.
  std::erase_if(candidates, [&](const server::Url& url) { return server::url_text(url) == current; });
  const std::set<std::string> signed_out = offline::signed_out_accounts(*state.store);

  // Drops all trailing slashes, so a URL text ending in "/" still equals a login's server stored
  // without one. The login's side is compared as stored.
  auto without_slashes = [](std::string text) {
    while (text.ends_with('/')) text.pop_back();
    return text;
  };
  std::optional<std::pair<server::Url, std::string>> chosen;
  // The first login that fits wins, so the order given by known_logins decides between several
  // signed-in servers.
  for (const offline::KnownLogin& login : offline::known_logins(*state.store)) {
    const auto match = std::find_if(candidates.begin(), candidates.end(), [&](const server::Url& url) {
      return without_slashes(server::url_text(url)) == login.server;
    });
    if (match != candidates.end() && !signed_out.contains(offline::account_key(login.server, login.user))) {
      chosen.emplace(*match, login.user);
      break;
    }
  }
  // The fallback goes by the server alone. Its empty user tells callers that a switch took place
  // without a known login, while nullopt means that there was no server to switch to.
  if (!chosen && !candidates.empty()) chosen.emplace(candidates.front(), std::string());
  if (!chosen) return std::nullopt;

  // Held until the return, so it spans both the cleared session and the switch that follows.
  const SwitchInFlight in_flight(state);
  // Must come before the switch: the call names no server, so afterwards it would act on the
  // session just taken over.
  gate::clear_session(*state.gate);
  switch_server(state, chosen->first);
  return chosen->second;
}

std::vector<nlohmann::json> account_list_entries(const std::vector<providers::account::Account>& accounts,
                                                 std::size_t skip) {
  std::vector<nlohmann::json> entries;
  // A skip at or beyond the size gives an empty list. The account list follow-up passes 0 to get
  // every account, device-only mode passes 1.
  for (std::size_t i = skip; i < accounts.size(); ++i) {
    entries.push_back(nlohmann::json{{"external", true}, {"id", accounts[i].id}, {"name", accounts[i].email}});
  }
  return entries;
}

// Does its work inside revoked_host.with, so the epoch check, the switch or wipe and the recorded
// host form one step. The result is true only after a wipe; a stale report and a move to another
// server both give false.
void device_revoked_follow_up(State& state, std::uint64_t start_epoch) {
  const bool wiped = state.revoked_host.with([&](std::optional<std::string>& host) {
    // A 401 from a session that has since been replaced says nothing about the present one, so it
    // must not delete the new session's data.
    if (state.gate->session_epoch.load() != start_epoch) return false;
    const server::Url server = gate::server_url(*state.gate);
    // Taken before the switch, because the key, the label and the known account all belong to the
    // revoked server.
    const std::string server_text = server::url_text(server);
    state.device_revoked = true;
    device::forget_device_key(*state.store, server_text);
    if (other_server_signed_in(state)) {
      host = server::server_label(server);
      offline::remove_known_account(*state.store, server_text);
      switch_to_next_server(state);
      return false;
    }
    offline::wipe_local_data(*state.store);
    gate::clear_session(*state.gate);
    // The epoch is read again after clear_session instead of reusing start_epoch, so that the
    // empty account is keyed to the state the gateway has now.
    rekey_local_data(state, "", state.gate->session_epoch.load());
    return true;
  });
  // Runs after revoked_host.with has returned, and not when another server took over, since that
  // session goes on.
  if (wiped) clear_browsing_data_before_reply(state);
}

namespace {

// The user comes from the page's request, not from the server's answer. Without a usable name the
// data is keyed to the empty account, and the next bootstrap that names a user keys it properly.
void switch_follow_up(State& state, const nlohmann::json* request_body) {
  const std::uint64_t epoch = gate::next_session_epoch(*state.gate);
  const std::optional<std::string> user = user_of(request_body);
  if (user && !user->empty()) {
    const std::string account = offline::remember_account(*state.store, current_server_text(state), *user);
    rekey_local_data(state, account, epoch);
  } else {
    rekey_local_data(state, "", epoch);
  }
}

// The reply that replaces the server's answer, or nothing to keep it.
std::optional<LocalReply> logout_follow_up(State& state, const std::string& account, const LocalReply& answer) {
  // The epoch moves on whichever branch follows. Only the first branch uses this value; the other
  // two change the session further and work with the epoch read afterwards.
  const std::uint64_t epoch = gate::next_session_epoch(*state.gate);
  // Deleted while the server being logged out is still the current one, since the key is built
  // from its text.
  offline::delete_setting_family(*state.store,
                                 device::server_key(device::push_sent_setting, current_server_text(state)));
  // The server names another user of its own, so the session goes on there under that account. A
  // "next" of null is not a text and falls through to the branches below. The server's answer
  // already tells the page who follows and is kept.
  if (const std::optional<std::string> next = next_of(answer.body)) {
    offline::remove_account_data(*state.store, account);
    const std::string next_account = offline::remember_account(*state.store, current_server_text(state), *next);
    rekey_local_data(state, next_account, epoch);
    shell(state)->account_signed_out();
    return std::nullopt;
  }
  // The server knows nothing of the other servers, so its answer cannot name the user who takes
  // over. The reply is replaced with one that does, holding "" when the server was chosen without
  // a login.
  if (other_server_signed_in(state)) {
    offline::remove_account_data(*state.store, account);
    const std::optional<std::string> taken_over = switch_to_next_server(state);
    shell(state)->account_signed_out();
    return logout_reply(taken_over.value_or(std::string()));
  }
  // Nobody is left signed in. The wipe covers the whole store, not just this account's share.
  offline::wipe_local_data(*state.store);
  rekey_local_data(state, "", state.gate->session_epoch.load());
  clear_browsing_data_before_reply(state);
  // With a policy server there is nothing to choose, so the choice view is requested only without
  // one.
  if (!policy_server_url(state)) state.start_view_server_choice = true;
  return std::nullopt;
}

void account_removal_follow_up(State& state, const nlohmann::json* request_body) {
  // A request that names no user removes nothing. The key pairs the user with the current server,
  // so the same name on another server keeps its data.
  if (const std::optional<std::string> user = user_of(request_body)) {
    offline::remove_account_data(*state.store, offline::account_key(current_server_text(state), *user));
  }
}

// Re-keys the local data to the bootstrap's user and caches the answer under
// it; false when the answer names no user.
bool bootstrap_rekeying(State& state, const LocalReply& answer, const std::string& request_key,
                        std::uint64_t start_epoch) {
  const std::optional<std::string> user = user_of(answer.body);
  if (!user) return false;
  const std::string account = offline::remember_account(*state.store, current_server_text(state), *user);
  // Passes the epoch in which the exchange began, not the current one, because the answer speaks
  // for that session.
  rekey_local_data(state, account, start_epoch);
  // Needs the account from above: an answer stored before the user is known could not be filed
  // under the right key.
  offline::cache_put(*state.store, account, request_key,
                     offline::CachedAnswer{answer.status, answer.headers, answer.body});
  return true;
}

// The local logout's reply, or nothing while it cannot be given.
std::optional<LocalReply> local_logout(State& state) {
  offline::delete_setting_family(*state.store,
                                 device::server_key(device::push_sent_setting, current_server_text(state)));
  if (other_server_signed_in(state)) {
    // Drops the current server's known account before the switch; afterwards the same expression
    // would name the server that took over.
    offline::remove_known_account(*state.store, current_server_text(state));
    const std::optional<std::string> taken_over = switch_to_next_server(state);
    return logout_reply(taken_over.value_or(std::string()));
  }
  gate::clear_session(*state.gate);
  // A bound device gets its key loaded into the gateway again after the session is cleared. This
  // reads the store, so it has to happen before the wipe below.
  if (device::is_device_bound(*state.store, current_server_text(state))) {
    const std::string server_text = current_server_text(state);
    gate::load_device_key(*state.gate, server_text, device::device_signing_key(*state.store, server_text));
  }
  offline::wipe_local_data(*state.store);
  rekey_local_data(state, "", state.gate->session_epoch.load());
  clear_browsing_data_before_reply(state);
  // A policy server leaves nothing to choose, so the next start view is the mail; otherwise it is
  // the choice of a server.
  if (policy_server_url(state)) {
    state.start_view_mail = true;
  } else {
    state.start_view_server_choice = true;
  }
  return logout_reply(std::nullopt);
}

// Appends the external accounts behind the server's own entries. An answer with another status,
// unreadable JSON or no "accounts" array is handed back unchanged, so the page still sees errors
// as they came.
LocalReply complete_account_list(State& state, LocalReply answer) {
  if (answer.status != 200) return answer;
  std::optional<nlohmann::json> value = util::read_json(answer.body, util::DuplicateKeys::last_wins);
  if (!value || !value->is_object()) return answer;
  const auto accounts = value->find("accounts");
  if (accounts == value->end() || !accounts->is_array()) return answer;
  for (nlohmann::json& entry : account_list_entries(providers::account::load_ext_accounts(*state.bridge.store), 0))
    accounts->push_back(std::move(entry));
  // The whole object is written anew, so members other than "accounts" survive, though their
  // formatting may differ from the server's.
  const std::string text = util::write_json(*value);
  answer.body.assign(text.begin(), text.end());
  // The server's length no longer matches the new body; the scheme handler
  // frames the reply itself.
  std::erase_if(answer.headers,
                [](const auto& header) { return util::ascii_equal_ignoring_case(header.first, "content-length"); });
  return answer;
}

}  // namespace

namespace {

// Searches the raw bytes without parsing, so the needle counts wherever it stands in the body.
bool contains_bytes(const std::vector<std::uint8_t>& body, std::string_view needle) {
  return std::search(body.begin(), body.end(), needle.begin(), needle.end()) != body.end();
}

// A 401 that reports a revoked device: the bootstrap's own, or a probe of the
// bootstrap after another 401 of a bound device.
Then revocation(State& state, const Call& call, Exchange& exchange) {
  if (exchange.reply.status != 401) return Then::go_on;
  if (call.path == "/api/app/bootstrap") {
    // A 401 without the marker is an ordinary missing session and is left to the later steps.
    if (!contains_bytes(exchange.reply.body, "device_revoked")) return Then::go_on;
    device_revoked_follow_up(state, exchange.start_epoch);
    exchange.reply = answer_revoked(state);
    return Then::reply_now;
  }
  // Only a bound device can have been revoked, so others are spared the additional request. For a
  // bound one, the 401 of some other path does not tell the reason, and the bootstrap is asked for
  // it.
  if (!device::is_device_bound(*state.store, current_server_text(state))) return Then::go_on;
  gate::GateRequest probe;
  // Ties the probe to the session that received the 401; after a switch, its answer would concern
  // another one.
  probe.expected_epoch = exchange.start_epoch;
  probe.method = "GET";
  probe.path = "/api/app/bootstrap";
  const auto probed = gate::send_via_gate(*state.gate, probe);
  if (probed.ok() && probed.value().status == 401 && contains_bytes(probed.value().body, "device_revoked")) {
    // The reply of the original request stays a 401. Once device_revoked is set, the
    // before_exchange handler answers the page's next bootstrap with the revocation.
    device_revoked_follow_up(state, exchange.start_epoch);
  }
  return Then::go_on;
}

// Redirects count as accepted: 204 and 302 pass, 400 and 500 do not.
bool accepted(const Exchange& exchange) { return exchange.reply.status <= 399; }

Then removal(State& state, const Call& call, Exchange& exchange) {
  if (exchange.reply.status < 400) account_removal_follow_up(state, call.json());
  return Then::go_on;
}

// Serves both a refused and an undelivered logout: the user is signed out on this device either
// way, and the page receives a successful reply instead of the error.
Then signed_out_locally(State& state, Exchange& exchange) {
  std::optional<LocalReply> reply = local_logout(state);
  if (!reply) return Then::go_on;
  exchange.reply = std::move(*reply);
  return Then::reply_now;
}

}  // namespace

void register_session_follow_ups() {
  static std::once_flag once;
  // A second run would enter each handler and follow-up again, and a logout would then be carried
  // out twice.
  std::call_once(once, [] {
    const Route bootstrap{"", "/api/app/bootstrap"};
    const Route logout{"POST", "/api/logout"};
    const Route session_switch{"POST", "/api/session/switch"};
    const Route accounts_removal{"POST", "/api/session/accounts"};
    // Takes every path, and answer_local ends in a 404, so this handler always gives a reply.
    add_handler(HandlerStep::device_only, Route{"", "/", true},
                [](State& state, const Call& call) -> std::optional<LocalReply> {
                  return answer_local(state, call.method, call.path);
                });
    // While the flag is set the bootstrap is answered here and does not reach the server.
    add_handler(HandlerStep::before_exchange, bootstrap, [](State& state, const Call&) -> std::optional<LocalReply> {
      if (!state.device_revoked.load()) return std::nullopt;
      return answer_revoked(state);
    });

    add_follow_up(FollowUpWhen::answered, Step::revocation, Route{"", "/api/", true}, revocation);
    add_follow_up(FollowUpWhen::answered, Step::rekeying, bootstrap, [](State& state, const Call&, Exchange& x) {
      // Only a 200 carries a user to key by. The result lands in x.cached and tells whether the
      // answer was stored.
      if (x.reply.status == 200) x.cached = bootstrap_rekeying(state, x.reply, x.request_key, x.start_epoch);
      return Then::go_on;
    });
    add_follow_up(FollowUpWhen::answered, Step::session_switch, session_switch,
                  [](State& state, const Call& call, Exchange& x) {
                    if (x.reply.status == 200) switch_follow_up(state, call.json());
                    return Then::go_on;
                  });
    // Handles accepted logouts only; the refused_logout step takes the rest, so one answer is not
    // treated by both.
    add_follow_up(FollowUpWhen::answered, Step::logout, logout, [](State& state, const Call&, Exchange& x) {
      if (!accepted(x)) return Then::go_on;
      if (auto replaced = logout_follow_up(state, x.account, x.reply)) x.reply = std::move(*replaced);
      return Then::go_on;
    });
    for (const Route& ended : {logout, session_switch}) {
      add_follow_up(FollowUpWhen::answered, Step::session_end, ended, [](State& state, const Call&, Exchange& x) {
        if (accepted(x)) providers::account::prune_ext_sessions(state.bridge);
        return Then::go_on;
      });
    }
    add_follow_up(FollowUpWhen::answered, Step::account_removal, accounts_removal,
                  [](State& state, const Call& call, Exchange& x) { return removal(state, call, x); });
    // The same removal as for an answered exchange, registered a second time so that it also
    // covers a moved one.
    add_follow_up(FollowUpWhen::moved, Step::account_removal, accounts_removal,
                  [](State& state, const Call& call, Exchange& x) { return removal(state, call, x); });
    add_follow_up(FollowUpWhen::answered, Step::refused_logout, logout, [](State& state, const Call&, Exchange& x) {
      return accepted(x) ? Then::go_on : signed_out_locally(state, x);
    });
    add_follow_up(FollowUpWhen::failed, Step::logout, logout,
                  [](State& state, const Call&, Exchange& x) { return signed_out_locally(state, x); });
    for (const FollowUpWhen when : {FollowUpWhen::answered, FollowUpWhen::failed}) {
      // Registered for failed exchanges too. The status check in complete_account_list decides
      // there as well: a 200 gets the external accounts, any other reply stays as it is.
      add_follow_up(when, Step::account_list, Route{"", "/api/accounts"}, [](State& state, const Call&, Exchange& x) {
        x.reply = complete_account_list(state, std::move(x.reply));
        return Then::go_on;
      });
    }
  });
}

}  // namespace session
