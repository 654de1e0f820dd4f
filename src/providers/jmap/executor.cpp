/*
 * Runs a batch of JMAP calls for one external account, in order, and collects one response triple
 * of name, result and call id after another. Before a call runs, its "#" arguments are filled from
 * the responses already collected, then run_method picks the handler by name. The session carries
 * the connection, mailboxes and threads across batches, while the BatchMaps live for one batch and
 * let later calls find what earlier ones created. The first call that fails ends the batch, and
 * whether that yields an error response or a failed batch depends on who refused and on whether
 * mail has already been changed on the server.
 */
#include "providers/jmap/executor.hpp"

#include "providers/jmap/email.hpp"
#include "providers/jmap/email_set.hpp"
#include "providers/jmap/submission.hpp"
#include "providers/jmap/mailboxes.hpp"
#include "providers/jmap/query.hpp"
#include "gate/gate.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace providers::jmap {
namespace {

using nlohmann::json;

// Counted in code points, so that cutting a long name never splits a multibyte character.
constexpr std::size_t max_identity_name = 200;

// JSON equality that also compares types: nlohmann's == takes 1 and 1.0 as
// equal, a call id does not.
bool same_value(const json& a, const json& b) {
  // The library keeps signed, unsigned and floating numbers as separate types, so this check alone
  // tells 1 from 1.0. It is repeated at each level of nested arrays and objects.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of one object in the other proves that both have the same
    // keys, so the reverse search is not needed.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !same_value(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

json walk_path(const json& start, std::string_view path) {
  std::vector<json> current = {start};
  bool list_walk = false;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view token = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // The leading slash of a path yields an empty token, which is skipped; an empty path therefore
    // returns the start value itself.
    if (token.empty()) continue;
    if (token == "*") {
      // Arrays give their elements to the tokens that follow.
      list_walk = true;
      std::vector<json> elements;
      for (json& value : current) {
        if (value.is_array()) {
          // Moving is allowed because the list holds copies, so the collected responses stay whole
          // for later references.
          for (json& element : value) elements.push_back(std::move(element));
        } else {
          elements.push_back(std::move(value));
        }
      }
      current = std::move(elements);
      continue;
    }
    std::vector<json> next;
    // Values without the member drop out silently, and so do arrays, since a number in the path is
    // not used as an index.
    for (const json& value : current) {
      if (value.is_object()) {
        const auto found = value.find(std::string(token));
        if (found != value.end()) next.push_back(*found);
      }
    }
    current = std::move(next);
  }
  // Without a "*" the list starts with one value and cannot grow, so the result is that value, or
  // null when a member was missing.
  if (!list_walk) return current.empty() ? json(nullptr) : current.front();
  json out = json::array();
  for (const json& value : current) {
    // Arrays at the end of a "*" path are opened by one level, which joins the id lists of several
    // objects into a single list.
    if (value.is_array()) {
      for (const json& element : value) out.push_back(element);
    } else {
      out.push_back(value);
    }
  }
  return out;
}

// Gives methods without a handler an empty but well-formed answer chosen by the ending of the
// name, so a client that asks for unsupported data types gets no error.
json generic_answer(const std::string& name, const json& args, const std::string& account_id) {
  if (name.ends_with("/get")) {
    // Nothing is ever found here, so the requested ids go back as notFound; without ids that
    // member is null.
    const json ids = args.is_object() && args.contains("ids") ? args["ids"] : json(nullptr);
    return {{"accountId", account_id}, {"list", json::array()}, {"notFound", ids}, {"state", "0"}};
  }
  if (name.ends_with("/query")) {
    return {{"accountId", account_id}, {"canCalculateChanges", false},
            {"ids", json::array()},    {"position", 0},
            {"queryState", "0"},       {"total", 0}};
  }
  if (name.ends_with("/set")) {
    return {{"accountId", account_id}, {"created", json::object()}, {"destroyed", json::array()},
            {"newState", "0"},         {"oldState", "0"},           {"updated", json::object()}};
  }
  return {{"accountId", account_id}};
}

// An external account has exactly one identity, made from the account's own name and address. It
// is built anew on each call, so a name changed by identity_set shows at once.
json identity_get(const providers::account::ExtSession& session) {
  return {{"accountId", session.account.id},
          {"list", json::array({{{"bcc", nullptr},
                                 {"email", session.account.email},
                                 {"htmlSignature", ""},
                                 {"id", "ext"},
                                 {"mayDelete", false},
                                 {"name", session.account.name},
                                 {"replyTo", nullptr},
                                 {"textSignature", ""}}})},
          {"notFound", json::array()},
          {"state", "1"}};
}

json identity_set(offline::OfflineStore& store, providers::account::ExtSession& session, const json& args) {
  json updated = json::object();
  if (args.is_object() && args.contains("update") && args["update"].is_object()) {
    for (const auto& [id, patch] : args["update"].items()) {
      // Entered before the patch is read, so a patch without a name in text form is acknowledged
      // and changes nothing.
      updated[id] = nullptr;
      if (!patch.is_object() || !patch.contains("name") || !patch["name"].is_string()) continue;
      // Trimmed before it is cut, so that leading spaces do not use up the allowed length.
      std::string name =
          util::first_code_points(util::unicode_trim(patch["name"].get<std::string>()), max_identity_name);
      if (name.empty()) name = session.account.email;
      // The session's copy changes first and is then what gets stored, which keeps both the same
      // for later calls of this batch.
      session.account.name = name;
      providers::account::store_ext_account(store, session.account);
    }
  }
  return {{"accountId", session.account.id},
          {"created", json::object()},
          {"destroyed", json::array()},
          {"newState", "1"},
          {"oldState", "1"},
          {"updated", std::move(updated)}};
}

// Answers from the session's thread table alone and asks the server nothing, so it knows only
// threads that an Email/get of this session has entered.
json thread_get(const providers::account::ExtSession& session, const json& args) {
  json list = json::array();
  if (args.is_object() && args.contains("ids") && args["ids"].is_array()) {
    for (const json& id : args["ids"]) {
      if (!id.is_string()) continue;
      const auto found = session.threads.find(id.get<std::string>());
      // An unknown thread is listed with no emails instead of going to notFound.
      list.push_back({{"emailIds", found == session.threads.end() ? json::array() : json(found->second)}, {"id", id}});
    }
  }
  return {{"accountId", session.account.id}, {"list", std::move(list)}, {"notFound", json::array()}, {"state", "1"}};
}

// EmailSubmission/set is not handled here because it can produce two responses, which a single
// result cannot carry; jmap_ext_execute takes it first.
util::Result<json> run_method(const std::string& name, const json& args, offline::OfflineStore& store,
                              providers::account::ExtSession& session, BatchMaps& maps) {
  if (name == "Email/set") return ext_email_set(store, session, args, maps);
  if (name == "Email/import") return ext_email_import(store, session, args, maps);
  if (name == "Mailbox/get") return mailbox_get(store, session, args);
  if (name == "Mailbox/set") return mailbox_set(store, session, args);
  if (name == "Mailbox/query") return mailbox_query(store, session, args);
  if (name == "Email/query") return email_query(store, session, args);
  if (name == "Email/get") return email_get(store, session, args);
  if (name == "Thread/get") return thread_get(session, args);
  if (name == "Identity/get") return identity_get(session);
  if (name == "Identity/set") return identity_set(store, session, args);
  return generic_answer(name, args, session.account.id);
}

// The JMAP error type of the server's refusal.
std::string refusal_type(const providers::imap::Refusal& refusal) {
  // Only the first word of the code counts, in lower case, as a code may have arguments after a
  // space. Without a space the search returns npos and the whole code is taken.
  const std::string code = util::ascii_lower(std::string_view(refusal.code).substr(0, refusal.code.find(' ')));
  if (code == "overquota" || code == "limit") return "overQuota";
  if (code == "nonexistent" || code == "trycreate") return "notFound";
  if (code == "noperm") return "forbidden";
  // A folder that cannot be selected is gone (another client deleted it).
  if (code.empty() && (refusal.command == "SELECT" || refusal.command == "EXAMINE")) return "notFound";
  return "serverFail";
}

}  // namespace

std::string sign_in_refused_text(const providers::account::Account& account, std::string_view reason) {
  return "Anmeldung bei " + account.email + " abgelehnt: " + std::string(reason);
}

void resolve_references(json& args, const json& responses) {
  if (!args.is_object()) return;
  // The names are collected first because the second loop erases and adds members, which would
  // disturb an iteration over the same object.
  std::vector<std::string> names;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (it.key().starts_with('#')) names.push_back(it.key());
  }
  for (const std::string& name : names) {
    // A copy, not a reference: the next line erases the member it comes from.
    const json reference = args[name];
    args.erase(name);
    const json result_of =
        reference.is_object() && reference.contains("resultOf") ? reference["resultOf"] : json(nullptr);
    const std::string path = reference.is_object() && reference.contains("path") && reference["path"].is_string()
                                 ? reference["path"].get<std::string>()
                                 : "";
    // Stays an empty array when no response has the call id, so the method then runs on an empty
    // list.
    json value = json::array();
    for (const json& response : responses) {
      // The first match wins. This matters after an EmailSubmission/set, whose follow-up Email/set
      // response bears the same call id.
      if (response.is_array() && response.size() == 3 && same_value(response[2], result_of)) {
        value = walk_path(response[1], path);
        break;
      }
    }
    // Drops the "#", so "#ids" with the path "/ids" turns into a plain "ids" holding the found
    // list, and replaces a member of that name if there is one.
    args[name.substr(1)] = std::move(value);
  }
}

BatchOutcome jmap_ext_execute(const std::vector<json>& calls, offline::OfflineStore& store,
                              providers::account::ExtSession& session) {
  // The session outlives the batch, so a refusal from an earlier batch must not colour the errors
  // of this one.
  session.sign_in_refused = false;
  // A kept connection answers NOOP at once; one that does not within a few
  // seconds went through a network that is gone (a changed network, a
  // sleeping laptop) and is given up for a new one, so the account's queue
  // does not wait the read limit behind it.
  if (session.imap && !session.imap->answers_within(session.limits.check)) session.imap.reset();
  json responses = json::array();
  BatchMaps maps;
  for (const json& call : calls) {
    const bool is_array = call.is_array();
    // A malformed call is not rejected: a missing name becomes empty and missing arguments become
    // null, and generic_answer then replies with the account id alone.
    const std::string name = is_array && !call.empty() && call[0].is_string() ? call[0].get<std::string>() : "";
    json args = is_array && call.size() > 1 ? call[1] : json(nullptr);
    const json call_id = is_array && call.size() > 2 ? call[2] : json(nullptr);
    resolve_references(args, responses);
    // The server's NO or BAD is an answer, not a lost connection: the call
    // gets its error with the server's words, the connection stays, and the
    // batch ends there. So does a mail too large to open. A failure once
    // mail went out or was stored must not fail the batch either: the
    // offline answerer would queue it and the outbox send it again. Only a
    // failure of the connection before that fails the batch.
    session.answered.reset();
    // Decides how the batch ends, and the order of the tests matters: first the answers that leave
    // the connection usable, then failures that may still fail the batch, last those that may not.
    const auto failed = [&](const std::string& text) -> BatchOutcome {
      if (session.answered && session.answered->text == text) {
        const json error = {{"description", text}, {"type", session.answered->type}};
        responses.push_back(json::array({"error", error, call_id}));
        return responses;
      }
      // The connection keeps its last refusal even after a handler has dealt with it, as
      // move_message does with a refused MOVE. Comparing the words makes sure that this failure
      // comes from that refusal.
      if (session.imap && session.imap->last_refusal() && session.imap->last_refusal()->words == text) {
        const json error = {{"description", text}, {"type", refusal_type(*session.imap->last_refusal())}};
        responses.push_back(json::array({"error", error, call_id}));
        return responses;
      }
      // Even after a change the batch fails when gate::may_have_arrived accepts the text.
      if (!maps.server_changed || gate::may_have_arrived(text)) {
        if (session.sign_in_refused) return SignInRefused{text};
        return BatchFailed{text};
      }
      // The connection is dropped so that the next batch opens a new one. The responses so far are
      // kept and the failed call gets an error entry at the end.
      session.imap.reset();
      const std::string description = session.sign_in_refused ? sign_in_refused_text(session.account, text) : text;
      responses.push_back(json::array({"error", {{"description", description}, {"type", "serverFail"}}, call_id}));
      return responses;
    };
    if (name == "EmailSubmission/set") {
      auto submitted = ext_submission_set(store, session, args, maps);
      if (!submitted) return failed(submitted.failure());
      responses.push_back(json::array({name, std::move(submitted.value().result), call_id}));
      // Only the result was moved out above, so the updates are still intact here. They are the
      // changes to apply to the mail once it has been submitted.
      if (!submitted.value().email_updates) continue;
      // Runs as an ordinary Email/set with the same maps, so its keys may refer to messages
      // created earlier in the batch. Its response follows the submission's under the same call
      // id.
      auto changed = ext_email_set(store, session, {{"update", *submitted.value().email_updates}}, maps);
      if (!changed) return failed(changed.failure());
      responses.push_back(json::array({"Email/set", std::move(changed).value(), call_id}));
      continue;
    }
    auto result = run_method(name, args, store, session, maps);
    if (!result) return failed(result.failure());
    // Added only after success, so the references of the next call find this result.
    responses.push_back(json::array({name, std::move(result).value(), call_id}));
  }
  return responses;
}

}  // namespace providers::jmap
