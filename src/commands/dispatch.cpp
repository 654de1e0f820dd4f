/*
 * Finds the handler for a local request and runs it. register_routes puts one handler for the
 * "/app/" prefix into the router; that handler calls dispatch, which searches a fixed table of
 * paths and function pointers. The name list is computed from the same table at compile time, so
 * the two cannot drift apart. The body and reply helpers at the end are shared by the command
 * modules, which gives them the same tolerant reading of requests.
 */
#include "commands/dispatch.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "commands/accounts.hpp"
#include "commands/certs.hpp"
#include "commands/desktop.hpp"
#include "commands/imports.hpp"
#include "commands/server.hpp"
#include "commands/session.hpp"
#include "commands/outbox.hpp"
#include "commands/secure_open.hpp"
#include "commands/secure_send.hpp"
#include "commands/update.hpp"
#include "api/routes.hpp"
#include "util/json.hpp"

namespace commands {
namespace {

using Handler = api::LocalReply (*)(api::State&, std::span<const std::uint8_t>);

// One row of the table: the full path, "/app/" included, and the function that answers it. The
// views point to string literals, so they stay valid for the whole run.
struct Command {
  std::string_view path;
  Handler run;
};

// The commands of the desktop, the notifications, the outbox, the servers and
// the sessions, the external accounts, the updates and the certificates and
// keys, the imports from other mail programs, and opening and sending
// secured mail.
// The size follows the list, so modules add their rows without touching it.
constexpr auto table = std::to_array<Command>({
    {"/app/note", run_note},
    {"/app/badge", run_badge},
    {"/app/status", run_status},
    {"/app/events", run_events},
    {"/app/notify", run_notify},
    {"/app/settings", run_settings},
    {"/app/open-link", run_open_link},
    {"/app/revoked-seen", run_revoked_seen},
    {"/app/notifications/ask", run_notifications_ask},
    {"/app/notifications/state", run_notifications_state},
    {"/app/notifications/settings", run_notifications_settings},
    {"/app/server", run_server},
    {"/app/server/find", run_server_find},
    {"/app/server/check", run_server_check},
    {"/app/server/use", run_server_use},
    {"/app/local/use", run_local_use},
    {"/app/accounts/list", run_accounts_list},
    {"/app/accounts/add", run_accounts_add},
    {"/app/accounts/sign-in", run_accounts_sign_in},
    {"/app/accounts/remove", run_accounts_remove},
    {"/app/session/list", run_session_list},
    {"/app/session/activate", run_session_activate},
    {"/app/session/signout", run_session_signout},
    {"/app/session/forget", run_session_forget},
    {"/app/session/add", run_session_add},
    {"/app/outbox/flush", run_outbox_flush},
    {"/app/outbox/retry", run_outbox_retry},
    {"/app/outbox/delete", run_outbox_delete},
    {"/app/outbox-notice", run_outbox_notice},
    {"/app/update/check", run_update_check},
    {"/app/update/install", run_update_install},
    {"/app/certs/list", run_certs_list},
    {"/app/certs/import", run_certs_import},
    {"/app/certs/remove", run_certs_remove},
    {"/app/certs/system", run_certs_system},
    {"/app/certs/fetch", run_certs_fetch},
    {"/app/certs/check", run_certs_check},
    {"/app/import/scan", run_import_scan},
    {"/app/import/microsoft", run_import_microsoft},
    {"/app/smime/open", run_smime_open},
    {"/app/smime/send", run_smime_send},
});

// Cuts the five characters of "/app/" from each path, so "/app/certs/list" becomes "certs/list".
// Every row must therefore begin with that prefix; a path shorter than five characters would stop
// the build, because substr would throw during constant evaluation.
constexpr std::array<std::string_view, table.size()> names = [] {
  std::array<std::string_view, table.size()> out{};
  for (std::size_t i = 0; i < table.size(); ++i) out[i] = table[i].path.substr(5);
  return out;
}();

}  // namespace

std::span<const std::string_view> command_names() { return names; }

// Turns a failed parse into JSON null, so handlers need no error path of their own: text_field
// finds no member in null and returns nothing, just as for a missing member.
nlohmann::json lenient_body(std::span<const std::uint8_t> body) {
  std::optional<nlohmann::json> value = util::read_json(body, util::DuplicateKeys::last_wins);
  return value ? std::move(*value) : nlohmann::json(nullptr);
}

api::LocalReply status_reply(std::string_view status) {
  return api::json_value_response(nlohmann::json{{"status", status}});
}

// Returns a copy of the text, so callers may pass a temporary such as the result of lenient_body.
// An empty text is still a value; numbers, booleans and null are not converted.
std::optional<std::string> text_field(const nlohmann::json& body, const char* name) {
  if (!body.is_object()) return std::nullopt;
  const auto field = body.find(name);
  if (field == body.end() || !field->is_string()) return std::nullopt;
  return field->get<std::string>();
}

api::LocalReply dispatch(api::State& state, std::string_view method, std::string_view path,
                         std::span<const std::uint8_t> body) {
  // Other methods skip the search and reach the 404 below, the same answer as for an unknown path.
  if (method == "POST") {
    for (const Command& command : table) {
      // The whole path must match, so "/app/certs" does not reach "/app/certs/list" and the order
      // of the rows does not affect the choice.
      if (command.path == path) return command.run(state, body);
    }
  }
  return api::json_response(404, not_found_body);
}

api::LocalReply dispatch(api::State& state, const api::ApiCall& call) {
  return dispatch(state, call.method, call.path, call.body);
}

void register_routes() {
  static std::once_flag once;
  // The once flag makes repeated or simultaneous calls harmless: the handler is added a single
  // time.
  std::call_once(once, [] {
    api::add_handler(api::HandlerStep::first, api::Route{"", "/app/", true},
                     [](api::State& state, const api::Call& call) -> std::optional<api::LocalReply> {
                       // The optional is filled in every case, since dispatch turns unknown
                       // commands into a 404 reply as well.
                       return dispatch(state, call.method, call.path, call.body());
                     });
  });
}

}  // namespace commands
