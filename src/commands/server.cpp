/*
 * Answers the server commands by reading the request, calling the session or server module and
 * turning the result into JSON. Finding and checking a server stop at once under a managed
 * configuration, and both end in the same check of the server's address. Fixed outcomes go through
 * outcome_reply; answers that carry data are built in place.
 */
#include "commands/server.hpp"

#include <string>

#include "commands/dispatch.hpp"
#include "server/address.hpp"
#include "server/http.hpp"
#include "session/workflow.hpp"
#include "util/json.hpp"

namespace commands {
namespace {

using nlohmann::json;

api::LocalReply outcome_reply(session::Outcome outcome) { return status_reply(session::outcome_word(outcome)); }

}  // namespace

api::LocalReply run_local_use(api::State& state, std::span<const std::uint8_t>) {
  return outcome_reply(session::use_local_mode(state));
}

api::LocalReply run_server(api::State& state, std::span<const std::uint8_t>) {
  const session::ServerSummary summary = session::server_summary(state);
  // All values but productLink, which is constant, come from the one summary taken above.
  return api::json_value_response(json{
      {"configured", summary.configured},
      {"server", summary.server},
      {"host", summary.host},
      {"managed", summary.managed},
      {"productLink", true},
      {"local", summary.local},
      {"localOffered", summary.local_offered},
      {"localMailboxes", summary.local_mailboxes},
  });
}

api::LocalReply run_server_check(api::State& state, std::span<const std::uint8_t> body) {
  // Tested before the body is parsed, so a managed installation gets this answer for malformed
  // input too.
  if (session::server_managed(state)) return outcome_reply(session::Outcome::managed);
  // A missing field becomes an empty string, which leaves the verdict to the normalizer rather
  // than to a separate test here.
  const std::optional<server::Url> url =
      server::normalize_server_url(text_field(lenient_body(body), "server").value_or(std::string()));
  if (!url) return outcome_reply(session::Outcome::invalid);
  return api::json_value_response(server::check_server_json(*url, server::check_server(*url)));
}

api::LocalReply find_server(api::State& state, std::span<const std::uint8_t> body,
                            const session::DiscoveryPlaces& places) {
  if (session::server_managed(state)) return outcome_reply(session::Outcome::managed);
  const std::optional<std::string> domain =
      server::mail_domain(text_field(lenient_body(body), "email").value_or(std::string()));
  if (!domain) return outcome_reply(session::Outcome::invalid);
  const session::FoundServer found = session::find_server(*domain, places);
  // A central result is answered from the found server as it stands, without the check_server call
  // made for other results.
  if (found.central) return api::json_value_response(server::found_server_json(*found.server));
  // Nothing found is not an error: the status is "none" and the reason comes from the search.
  if (!found.server) return api::json_value_response(json{{"reason", found.reason}, {"status", "none"}});
  return api::json_value_response(server::check_server_json(*found.server, server::check_server(*found.server)));
}

api::LocalReply run_server_find(api::State& state, std::span<const std::uint8_t> body) {
  return find_server(state, body, session::standard_discovery_places());
}

api::LocalReply run_server_use(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  // Unlike in run_server_check, an address that fails to normalize is not refused here; the empty
  // optional is passed on to use_server.
  const std::optional<server::Url> wanted =
      server::normalize_server_url(text_field(request, "server").value_or(std::string()));
  const auto confirm = request.is_object() ? request.find("confirmOutbox") : request.end();
  // Only the JSON value true confirms. A missing field, 1 or "true" counts as not confirmed.
  const bool confirmed =
      request.is_object() && confirm != request.end() && confirm->is_boolean() && confirm->get<bool>();
  const session::ServerChange change =
      session::use_server(state, wanted, confirmed, text_field(request, "email").value_or(std::string()));
  // This outcome needs its own reply because it carries a number: with 3 waiting, the page gets
  // {"count":3,"status":"outbox"}.
  if (change.outcome == session::Outcome::outbox) {
    return api::json_value_response(json{{"count", change.waiting}, {"status", "outbox"}});
  }
  return outcome_reply(change.outcome);
}

}  // namespace commands
