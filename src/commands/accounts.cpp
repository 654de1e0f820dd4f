#include "commands/accounts.hpp"

#include "api/accounts.hpp"
#include "api/local_mode.hpp"
#include "commands/dispatch.hpp"
#include "ext/account.hpp"
#include "ext/bridge.hpp"
#include "offline/accounts.hpp"

namespace commands {
namespace {

using nlohmann::json;

}  // namespace

api::LocalReply run_accounts_list(api::State& state, std::span<const std::uint8_t>) {
  return api::json_value_response(json{{"accounts", ext::list_ext_accounts(*state.bridge.store)},
                                       {"blocked", state.policy.block_private_accounts},
                                       {"signIn", {{"google", false}, {"microsoft", true}}}});
}

api::LocalReply run_accounts_remove(api::State& state, std::span<const std::uint8_t> body) {
  if (const std::optional<std::string> id = text_field(lenient_body(body), "id")) {
    if (ext::find_ext_account(*state.bridge.store, *id)) {
      offline::delete_external_account(*state.bridge.store, *id);
      ext::drop_ext_session(state.bridge, *id);
    }
  }
  bool start = false;
  if (api::is_local_mode(*state.store) &&
      offline::external_account_count(*state.store, offline::local_account) == 0) {
    api::leave_local_mode(state);
    start = true;
  }
  return api::json_value_response(json{{"ok", true}, {"start", start}});
}

}  // namespace commands
