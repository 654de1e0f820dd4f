/*
 * Translates the account commands between JSON and the session workflow. Activating and signing
 * out share one pattern: resolve the server from the request, require a user, then answer with the
 * outcome's word. Forgetting answers with an "ok" flag instead, and adding passes its fields on
 * without refusing missing ones.
 */
#include "commands/session.hpp"

#include <string>

#include "commands/dispatch.hpp"
#include "session/servers.hpp"
#include "session/workflow.hpp"
#include "util/json.hpp"

namespace commands {
namespace {

using nlohmann::json;

api::LocalReply outcome_reply(session::Outcome outcome) { return status_reply(session::outcome_word(outcome)); }

}  // namespace

api::LocalReply run_session_list(api::State& state, std::span<const std::uint8_t>) {
  const session::AccountList list = session::list_accounts(state);
  json accounts = json::array();
  for (const session::ListedAccount& account : list.accounts) {
    // One object per account, in the order list_accounts returned them; an empty list gives an
    // empty array, not null.
    accounts.push_back(json{{"user", account.user},
                            {"server", account.server},
                            {"host", account.host},
                            {"active", account.active},
                            {"signedIn", account.signed_in},
                            {"waiting", account.waiting}});
  }
  // maxServers and switchWithOutbox are constants of the program, while the remaining values come
  // from the same list as the accounts and so fit together.
  return api::json_value_response(json{{"accounts", std::move(accounts)},
                                       {"current", list.current},
                                       {"servers", list.servers},
                                       {"maxServers", session::max_servers},
                                       {"managed", list.managed},
                                       {"offline", list.offline},
                                       {"switchWithOutbox", true}});
}

api::LocalReply run_session_activate(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  // The whole request is handed over, not just a text field, so session_server_arg decides how the
  // server is read from it.
  const std::optional<server::Url> requested = session::session_server_arg(state, request);
  const std::optional<std::string> user = text_field(request, "user");
  // Both parts are needed to name an account; without either one, nothing is changed and the
  // answer is the invalid outcome.
  if (!requested || !user) return outcome_reply(session::Outcome::invalid);
  return outcome_reply(session::activate_account(state, *requested, *user));
}

api::LocalReply run_session_signout(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  const std::optional<server::Url> requested = session::session_server_arg(state, request);
  const std::optional<std::string> user = text_field(request, "user");
  if (!requested || !user) return outcome_reply(session::Outcome::invalid);
  return outcome_reply(session::sign_out_account(state, *requested, *user));
}

api::LocalReply run_session_forget(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  // The server is taken as plain text here and not resolved to a Url as for activating and signing
  // out.
  const std::optional<std::string> server_text = text_field(request, "server");
  const std::optional<std::string> user = text_field(request, "user");
  // A request that names no complete account has nothing to forget, and that counts as success.
  if (!server_text || !user) return api::json_value_response(json{{"ok", true}});
  // Only the outbox outcome is reported as a refusal; any other outcome of forget_account answers
  // ok, so a caller cannot tell those apart.
  if (session::forget_account(state, *server_text, *user) == session::Outcome::outbox) {
    return api::json_value_response(json{{"ok", false}, {"status", "outbox"}});
  }
  return api::json_value_response(json{{"ok", true}});
}

api::LocalReply run_session_add(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  // A missing server stays an empty optional, whereas a missing email becomes an empty string;
  // prepare_added_account sees that difference.
  return outcome_reply(session::prepare_added_account(state, text_field(request, "server"),
                                                      text_field(request, "email").value_or(std::string())));
}

}  // namespace commands
