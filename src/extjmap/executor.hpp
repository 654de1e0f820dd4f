#pragma once
// One JMAP call batch of the page for an external account, played over the
// account's IMAP connection: result references, the methods of the bridge,
// generic answers for every other method, all or nothing.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ext/session.hpp"
#include "offline/store.hpp"

namespace extjmap {

struct SignInRefused {
  std::string text;
};
struct BatchFailed {
  std::string text;
};
// The method responses, a plain failure, or a refused sign-in.
using BatchOutcome = std::variant<nlohmann::json, BatchFailed, SignInRefused>;

// What the page shows for a refused sign-in: "Anmeldung bei <email>
// abgelehnt: <reason>".
std::string sign_in_refused_text(const ext::Account& account, std::string_view reason);

// Resolves the "#" arguments of a call's arguments against the responses so
// far (RFC 8620 section 3.7, with "*" flattening and `[]` for an unknown
// call id).
void resolve_references(nlohmann::json& args, const nlohmann::json& responses);

// The caller runs it on the session's queue. The server's NO or BAD to a
// command is answered as an "error" response of the failing call (overQuota,
// notFound, forbidden or serverFail, with the server's words); the batch
// ends there. So is any failure once a call has appended or sent a message,
// except a failure after which the server may have the mail
// (gate::may_have_arrived): it always fails the batch, as nobody sends such a
// batch again on their own. Only a failure of the connection before that
// fails the batch otherwise.
BatchOutcome jmap_ext_execute(const std::vector<nlohmann::json>& calls, offline::OfflineStore& store,
                              ext::ExtSession& session);

}  // namespace extjmap
