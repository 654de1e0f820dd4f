#include "commands/accounts.hpp"

#include <mutex>

#include "session/accounts.hpp"
#include "api/local_mode.hpp"
#include "commands/dispatch.hpp"
#include "providers/account/account.hpp"
#include "providers/account/bridge.hpp"
#include "gate/persist.hpp"
#include "providers/oauth/oauth.hpp"
#include "offline/accounts.hpp"

namespace commands {
namespace {

using nlohmann::json;

constexpr std::string_view blocked_body = R"({"ok":false,"error":"blocked"})";
constexpr std::string_view no_account_body = R"({"ok":false,"error":"no_account"})";
constexpr std::string_view duplicate_body = R"({"ok":false,"error":"duplicate"})";

api::LocalReply failed(std::string_view error) {
  return api::json_value_response(json{{"error", error}, {"ok", false}});
}

// Stores a tested account under the session's owner: in device-only mode,
// after entering it when no server holds a session, or under the server
// account that is current. A mailbox the owner already has is refused, as it
// would show every mail twice. Only the tested account is kept under the
// lock: no connection is made while it is held.
api::LocalReply keep_account(api::State& state, const providers::account::Account& account) {
  const std::lock_guard<std::mutex> guard(state.bridge.adding_lock);
  if (!session::use_local_account(state, gate::signed_in_servers(*state.gate))) {
    return api::json_response(200, no_account_body);
  }
  if (providers::account::has_same_mailbox(*state.bridge.store, account))
    return api::json_response(200, duplicate_body);
  providers::account::store_ext_account(*state.bridge.store, account);
  return api::json_value_response(json{{"id", account.id}, {"local", api::is_local_mode(*state.store)}, {"ok", true}});
}

}  // namespace

api::LocalReply run_accounts_list(api::State& state, std::span<const std::uint8_t>) {
  return api::json_value_response(json{{"accounts", providers::account::list_ext_accounts(*state.bridge.store)},
                                       {"blocked", state.policy.block_private_accounts},
                                       {"signIn", {{"google", false}, {"microsoft", true}}}});
}

api::LocalReply run_accounts_add(api::State& state, std::span<const std::uint8_t> body) {
  if (state.policy.block_private_accounts) return api::json_response(200, blocked_body);
  const json form = lenient_body(body);
  // The number is taken before the test and never handed out again, also
  // when the test fails.
  const std::string id = "ext:" + std::to_string(offline::next_account_number(*state.bridge.store));
  util::Result<providers::account::Account> account = providers::account::build_ext_account(form, id);
  if (!account) return api::json_value_response(json{{"error", "fields"}, {"field", account.failure()}, {"ok", false}});
  switch (providers::account::check_ext_account(account.value(), std::nullopt)) {
    case providers::account::TestOutcome::unreachable:
      return failed("unreachable");
    case providers::account::TestOutcome::refused:
      return failed("login");
    case providers::account::TestOutcome::ok:
      break;
  }
  return keep_account(state, account.value());
}

api::LocalReply run_accounts_sign_in(api::State& state, std::span<const std::uint8_t> body) {
  if (state.policy.block_private_accounts) return api::json_response(200, blocked_body);
  const std::string kind = text_field(lenient_body(body), "kind").value_or("");
  const std::optional<providers::oauth::OAuthProvider> provider = providers::oauth::oauth_provider(kind);
  if (!provider) return failed("sign_in");
  // The browser is opened through the shell taken now; no lock is held
  // while the user signs in.
  const std::shared_ptr<api::Shell> desktop = api::shell(state);
  util::Result<providers::oauth::SignedIn> signed_in = providers::oauth::oauth_sign_in(
      *provider, provider->scope, [&](const std::string& url) { desktop->open_url(url); });
  if (!signed_in) return failed("sign_in");
  const std::string id = "ext:" + std::to_string(offline::next_account_number(*state.bridge.store));
  util::Result<providers::account::Account> account =
      providers::account::build_ext_account(json{{"kind", kind}, {"email", signed_in.value().email}}, id);
  if (!account) return api::json_value_response(json{{"error", "fields"}, {"field", account.failure()}, {"ok", false}});
  account.value().oauth = signed_in.value().tokens;
  if (providers::account::check_ext_account(account.value(), signed_in.value().tokens.access) !=
      providers::account::TestOutcome::ok) {
    return failed("login");
  }
  return keep_account(state, account.value());
}

api::LocalReply run_accounts_remove(api::State& state, std::span<const std::uint8_t> body) {
  if (const std::optional<std::string> id = text_field(lenient_body(body), "id")) {
    if (providers::account::find_ext_account(*state.bridge.store, *id)) {
      offline::delete_external_account(*state.bridge.store, *id);
      providers::account::drop_ext_session(state.bridge, *id);
    }
  }
  bool start = false;
  if (api::is_local_mode(*state.store) && offline::external_account_count(*state.store, offline::local_account) == 0) {
    session::leave_local_mode(state);
    start = true;
  }
  return api::json_value_response(json{{"ok", true}, {"start", start}});
}

}  // namespace commands
