/*
 * Answers a request from local data by comparing the method and the exact path; the first match
 * decides, and whatever is left gets a 404. Two of the paths also change state: a logout leaves
 * device-only mode, and so does a bootstrap that finds no external account. Otherwise the
 * bootstrap makes sure the local data is keyed to the local account before it names a user.
 */
#include "session/device_only.hpp"

#include <nlohmann/json.hpp>

#include "api/local_mode.hpp"
#include "offline/accounts.hpp"
#include "session/accounts.hpp"
#include "session/follow_up.hpp"

namespace session {

using api::json_response;
using api::json_value_response;
using api::LocalReply;
using api::SessionAccount;
using api::State;

LocalReply answer_local(State& state, std::string_view method, std::string_view path) {
  if (method == "POST" && path == "/api/logout") {
    leave_local_mode(state);
    return json_response(200, R"({"next":null,"ok":true})");
  }
  if (method == "PUT" && path == "/api/mail-settings") return json_response(200, R"({"ok":true})");
  if (method == "GET") {
    if (path == "/api/accounts") {
      const std::vector<providers::account::Account> accounts = api::external_accounts_sorted(*state.store);
      nlohmann::json entries = nlohmann::json::array();
      // The first account is skipped because the bootstrap names it as the user: with accounts a,
      // b and c the list holds b and c.
      for (const nlohmann::json& entry : account_list_entries(accounts, 1)) entries.push_back(entry);
      return json_value_response(
          nlohmann::json{{"accounts", std::move(entries)}, {"sendOnBehalfOf", nlohmann::json::array()}});
    }
    if (path == "/api/directory") return json_response(200, R"({"people":[]})");
    if (path == "/api/app/bootstrap") {
      const std::vector<providers::account::Account> accounts = api::external_accounts_sorted(*state.store);
      // Without an account there is no user to name, and accounts.front() below needs a list that
      // is not empty.
      if (accounts.empty()) {
        leave_local_mode(state);
        return json_response(401, R"({"error":"no_server"})");
      }
      const std::string keyed =
          state.session_account.with([](const SessionAccount& current) { return current.account_key; });
      // A repeated bootstrap finds the key already in place and leaves the data alone.
      if (keyed != offline::local_account) {
        rekey_local_data(state, offline::local_account, state.gate->session_epoch.load());
      }
      return json_value_response(nlohmann::json{{"features",
                                                 {{"availability", false},
                                                  {"limits",
                                                   {{"freebusyExternal", false},
                                                    {"maxAttachmentMb", 25},
                                                    {"passwordMinLength", 12},
                                                    {"personalSignature", true}}},
                                                  {"local", true}}},
                                                {"user", accounts.front().email}});
    }
    if (path == "/api/mail-settings") {
      return json_response(200, R"({"adminForward":null,"rule":[],"vacation":null})");
    }
    if (path == "/api/session/switch") return json_response(200, R"({"accounts":[]})");
  }
  return json_response(404, R"({"error":"local"})");
}

}  // namespace session
