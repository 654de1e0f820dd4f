/*
 * Sends the submissions of one EmailSubmission/set call over SMTP and reports the result of each.
 * For a submission the code finds the message text, derives sender and recipients from its header,
 * lets an explicit recipient list override them, refreshes the token and sends. Problems of a
 * single submission land in notCreated and the loop goes on, while a Failure ends the whole call.
 * The batch maps link this call to its neighbours: they supply ids and texts of mails created
 * earlier and take up the ids of what was sent.
 */
#include "providers/jmap/submission.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "providers/account/account.hpp"
#include "providers/jmap/blobs.hpp"
#include "providers/jmap/mailboxes.hpp"
#include "gate/gate.hpp"
#include "messagefile/mime_view.hpp"
#include "mime/bcc.hpp"
#include "providers/oauth/oauth.hpp"
#include "providers/smtp/client.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace providers::jmap {
namespace {

using nlohmann::json;

// The addresses of the last field of that name, without the empty ones.
std::vector<std::string> field_addresses(const messagefile::MimeView& view, const char* name) {
  std::vector<std::string> out;
  const std::optional<std::string> raw = view.raw_header(name);
  if (!raw) return out;
  for (messagefile::MailAddress& address : messagefile::address_list(*raw)) out.push_back(std::move(address.email));
  return out;
}

// Keeps the first spelling of an address and its place in the list; a later one that differs only
// in ASCII case is dropped. The scan is linear, so the cost grows with the square of the list.
void add_unless_known(std::vector<std::string>& list, std::string address) {
  if (address.empty()) return;
  for (const std::string& known : list) {
    if (util::ascii_equal_ignoring_case(known, address)) return;
  }
  list.push_back(std::move(address));
}

struct Envelope {
  std::string sender;
  std::vector<std::string> recipients;
};

// Nothing comes back only when the message does not parse. A missing From or missing recipients
// still give an envelope with empty parts, which the caller has to check.
std::optional<Envelope> envelope_of(std::string_view message) {
  const std::optional<messagefile::MimeView> view = messagefile::MimeView::parse(message);
  if (!view) return std::nullopt;
  Envelope envelope;
  // The first address of From; the first entry without an address leaves
  // the sender empty.
  const std::optional<std::string> from = view->raw_header("From");
  if (from) {
    const std::vector<messagefile::MailAddress> senders = messagefile::address_list(*from);
    if (!senders.empty()) envelope.sender = senders.front().email;
  }
  // One list serves the three fields, so someone named in both To and Cc gets the mail once. Bcc
  // is read here from the unstripped message, since the text that is sent no longer has that
  // field.
  for (const char* field : {"To", "Cc", "Bcc"}) {
    for (std::string& address : field_addresses(*view, field))
      add_unless_known(envelope.recipients, std::move(address));
  }
  return envelope;
}

// Nothing and an empty list mean different things: without an rcptTo array the recipients come
// from the message header, while an array without a usable email entry gives an empty list, which
// replaces them and ends in noRecipients.
std::optional<std::vector<std::string>> envelope_recipients(const json* envelope) {
  const json* rcpt_to = envelope != nullptr ? util::json_member(*envelope, "rcptTo") : nullptr;
  if (rcpt_to == nullptr || !rcpt_to->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json& element : *rcpt_to) {
    const json* email = util::json_member(element, "email");
    if (email != nullptr && email->is_string()) out.push_back(email->get<std::string>());
  }
  return out;
}

// "2026-12-14T11:32:24Z".
std::string utc_text(std::int64_t unix_seconds) {
  const util::CivilTime time = util::civil_from_unix(unix_seconds);
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(time.date.year),
                time.date.month, time.date.day, time.hour, time.minute, time.second);
  return text.data();
}

// Any mailFrom parameters other than null count as a wish for delayed sending, even an empty
// object; their content is not looked at.
bool asks_for_later(const json* envelope) {
  const json* mail_from = envelope != nullptr ? util::json_member(*envelope, "mailFrom") : nullptr;
  const json* parameters = mail_from != nullptr ? util::json_member(*mail_from, "parameters") : nullptr;
  return parameters != nullptr && !parameters->is_null();
}

}  // namespace

util::Result<SubmissionAnswer> ext_submission_set(offline::OfflineStore& store, providers::account::ExtSession& session,
                                                  const json& args, BatchMaps& maps) {
  if (auto listed = ensure_mailboxes(store, session); !listed) return util::Failure{listed.failure()};
  json created = json::object();
  json not_created = json::object();
  if (const json* create = util::json_member(args, "create"); create != nullptr && create->is_object()) {
    for (const auto& [creation_id, submission] : create->items()) {
      const json* envelope = util::json_member(submission, "envelope");
      // Refused before the message is looked up, so a delayed submission costs no fetch and sends
      // nothing.
      if (asks_for_later(envelope)) {
        not_created[creation_id] = set_error("forbidden", "Bei diesem Konto ist geplanter Versand nicht möglich.");
        continue;
      }
      const std::optional<std::vector<std::string>> given = envelope_recipients(envelope);
      const json* email_member = util::json_member(submission, "emailId");
      std::string email_id =
          email_member != nullptr && email_member->is_string() ? email_member->get<std::string>() : "";
      // A "#" refers to a mail created earlier in the batch. Those ids are stored without the "#":
      // "#k1" is looked up as "k1". An unknown reference stays as it is.
      if (email_id.starts_with('#')) {
        const auto found = maps.created_ids.find(email_id.substr(1));
        if (found != maps.created_ids.end()) email_id = found->second;
      }
      std::string message;
      // The text of a mail created in this batch is at hand under its real id, which saves
      // fetching it, so the reference above has to be resolved first.
      if (const auto known = maps.created_messages.find(email_id); known != maps.created_messages.end()) {
        message = known->second;
      } else {
        auto fetched = ext_fetch_message(store, session, email_id);
        if (!fetched) return util::Failure{fetched.failure()};
        if (fetched.value()) message = std::move(*fetched.value());
      }
      std::optional<Envelope> read = envelope_of(message);
      if (!read) {
        not_created[creation_id] = set_error("invalidProperties", "Die Mail lässt sich nicht lesen.");
        continue;
      }
      if (given) read->recipients = *given;
      if (read->recipients.empty()) {
        not_created[creation_id] = set_error("noRecipients", "Die Mail hat keine Empfänger.");
        continue;
      }
      // The token is refreshed for each submission that gets this far, after the checks that need
      // no server.
      auto token = providers::oauth::oauth_refresh(store, session.account, util::unix_now());
      if (!token) {
        // The provider refused the tokens: the user has to sign in again.
        session.sign_in_refused = true;
        return util::Failure{token.failure()};
      }
      const providers::smtp::SmtpLogin login =
          providers::account::smtp_login(session.account, std::move(token).value(), session.limits);
      // The sender and recipients go separately from the text, so Bcc recipients are served
      // although their field is stripped.
      auto sent = providers::smtp::smtp_send(login, {read->sender, read->recipients, mime::strip_bcc_header(message)});
      if (!sent) {
        // The server may have taken the mail: the batch fails as a request
        // whose answer was lost, which is never sent again on its own.
        if (sent.failure() == providers::smtp::answer_lost_after_data)
          return util::Failure{std::string(gate::answer_lost)};
        not_created[creation_id] = set_error("serverFail", sent.failure());
        continue;
      }
      maps.server_changed = true;
      created[creation_id] = {
          {"id", "sent-" + creation_id}, {"sendAt", utc_text(util::unix_now())}, {"undoStatus", "final"}};
      // Submissions are stored with the "#", unlike the mails above, and point to the mail they
      // sent. If submission "s1" sent mail "m7", a change asked for under "#s1" becomes a change
      // of "m7" below.
      maps.created_ids["#" + creation_id] = email_id;
    }
  }
  SubmissionAnswer answer;
  answer.result = {{"accountId", session.account.id},
                   {"created", std::move(created)},
                   {"destroyed", json::array()},
                   {"newState", "1"},
                   {"notCreated", std::move(not_created)},
                   {"oldState", "1"},
                   {"updated", json::object()}};
  // Runs after the loop, when the ids of the sent submissions are known. A key that is not in the
  // map, such as that of a failed submission, is passed over, so its mail stays unchanged.
  if (const json* changes = util::json_member(args, "onSuccessUpdateEmail");
      changes != nullptr && changes->is_object()) {
    json updates = json::object();
    for (const auto& [key, patch] : changes->items()) {
      const auto found = maps.created_ids.find(key);
      if (found != maps.created_ids.end()) updates[found->second] = patch;
    }
    if (!updates.empty()) answer.email_updates = std::move(updates);
  }
  return answer;
}

}  // namespace providers::jmap
