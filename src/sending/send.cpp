/*
 * Runs one send from start to finish: it finds the sender's S/MIME certificate or OpenPGP key,
 * settles on one method for the whole mail, loads attachments, builds and protects the message,
 * strips Bcc, uploads the result and submits it in one JMAP batch. A stage that fails returns its
 * own error reply at once, so nothing is uploaded before the message is complete. The recipient
 * list is collected once from to, cc and bcc and serves both the key lookups and the envelope.
 * Stored keys sit in one vector into which later pointers refer.
 */
#include "sending/send.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "api/router.hpp"
#include "gate/gate.hpp"
#include "mime/bcc.hpp"
#include "mime/builder.hpp"
#include "mime/secured.hpp"
#include "offline/certs.hpp"
#include "secure/openpgp/keys.hpp"
#include "secure/openpgp/protect.hpp"
#include "secure/openpgp/stored_key.hpp"
#include "sending/reply_error.hpp"
#include "server/url.hpp"
#include "session/blob_download.hpp"
#include "secure/smime/lookup.hpp"
#include "secure/smime/own_cert.hpp"
#include "secure/smime/protect.hpp"
#include "secure/smime/trust.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace sending {

// Two header lines joined by CRLF, with no line break after the last one.
const std::string client_header_lines =
    std::string(gate::client_header) + ": " + gate::client_value + "\r\nX-Quelmar-Disclaimer: skip";

namespace {

using nlohmann::json;

constexpr std::string_view no_certificate_reply = R"({"ok":false,"error":"no_certificate"})";
constexpr std::string_view attachment_reply = R"({"ok":false,"error":"attachment"})";
constexpr std::string_view upload_reply = R"({"ok":false,"error":"upload"})";
constexpr std::string_view server_reply = R"({"ok":false,"error":"server"})";

// Goes through the JSON writer, unlike the fixed replies above, because detail is free text and
// needs escaping.
std::string with_detail(std::string_view error, std::string_view detail) {
  return util::write_json(json{{"detail", detail}, {"error", error}, {"ok", false}});
}

// A missing member, the number 1 or the text "true" all count as false; only a JSON true switches
// signing or encryption on.
bool exactly_true(const json& object, const char* name) {
  const json* value = util::json_member(object, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The `email` texts of the elements of an array member, in order.
void append_addresses(const json& email, const char* name, std::vector<std::string>& out) {
  const json* list = util::json_member(email, name);
  if (list == nullptr || !list->is_array()) return;
  for (const json& address : *list) {
    // Elements that yield no address are skipped; an address listed twice is kept twice.
    if (std::optional<std::string> text = mime::address_email(address)) out.push_back(std::move(*text));
  }
}

// The stored OpenPGP keys read once for the send, in the store's order.
struct ReadKey {
  secure::openpgp::StoredKey stored;
  std::optional<std::string> email;
};

std::vector<ReadKey> read_keys(offline::OfflineStore& store) {
  std::vector<ReadKey> out;
  for (secure::openpgp::StoredKey& stored : secure::openpgp::pgp_keys_for(store)) {
    // The result holds a summary only when the key could be read. A key without one is left out,
    // so a single unreadable key does not end the send.
    auto read = secure::openpgp::read_pgp_key(stored.armored, stored.password);
    const auto* summary = std::get_if<secure::openpgp::KeySummary>(&read);
    if (summary == nullptr) continue;
    // summary points into read, not into stored, so it stays valid while stored is moved away.
    out.push_back(ReadKey{std::move(stored), summary->email});
  }
  return out;
}

// The first key for the address (ASCII letters without case); with
// `secret`, only keys stored as secret.
const secure::openpgp::StoredKey* key_for(const std::vector<ReadKey>& keys, std::string_view address, bool secret) {
  // The result points into keys, so the vector must outlive it and must not grow or be reassigned
  // meanwhile. Null means no match; a key without an e-mail address never matches.
  for (const ReadKey& key : keys) {
    if (secret && !key.stored.secret) continue;
    if (key.email && util::ascii_equal_ignoring_case(*key.email, address)) return &key.stored;
  }
  return nullptr;
}

// The certificate to encrypt to for an address. One the user trusts (an own
// one, one confirmed for the account, or one whose chain reaches an anchor)
// is taken over any newer one that is not trusted.
std::optional<secure::smime::Bytes> peer_cert(offline::OfflineStore& store, const std::string& address,
                                              std::int64_t now) {
  // Both lists are loaded once per call and captured by reference, so several candidates can be
  // judged without reading the store again.
  const std::vector<secure::smime::OwnCert> own = secure::smime::own_certs(store);
  const std::vector<secure::smime::Bytes> confirmed =
      offline::confirmed_peer_certs(store, offline::current_account(store));
  // Compares whole certificates byte for byte, first with the own ones and the members of their
  // chains, then with the confirmed ones. The chain check runs only when neither comparison
  // matches.
  const auto trusted = [&](std::span<const std::uint8_t> der) {
    const auto same = [&](const secure::smime::Bytes& other) { return std::ranges::equal(der, other); };
    if (std::ranges::any_of(
            own, [&](const secure::smime::OwnCert& c) { return same(c.cert) || std::ranges::any_of(c.chain, same); })) {
      return true;
    }
    if (std::ranges::any_of(confirmed, same)) return true;
    return secure::smime::check_cert_chain(der, {}, own, now) == secure::smime::ChainCheck::trusted;
  };
  return secure::smime::cert_for_address(offline::certs_for_email(store, address), address, now, trusted);
}

// Whole seconds of the system clock since 1970; none when it reads 1970's
// first second or earlier.
std::optional<std::int64_t> signing_time() {
  const std::int64_t seconds = util::unix_now();
  if (seconds <= 0) return std::nullopt;
  return seconds;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

api::LocalReply post(api::State& state, std::string path, std::string path_with_query, std::string_view content_type,
                     std::vector<std::uint8_t> body) {
  // The router gets the path twice, without and with the query, so callers must keep the two in
  // step.
  api::ApiCall call;
  call.method = "POST";
  call.path = std::move(path);
  call.path_with_query = std::move(path_with_query);
  call.headers.emplace_back("content-type", std::string(content_type));
  call.body = std::move(body);
  return api::route_api(state, std::move(call));
}

// The batch answer of a submission the router queued in the outbox.
bool queued_answer(const json* answer) {
  // Only the first response is looked at: [["Email/import",{"accountId":"offline"},"i"]] counts as
  // queued. The size checks must come before the indexing, because a const JSON array does not
  // check its bounds.
  if (answer == nullptr) return false;
  const json* responses = util::json_member(*answer, "methodResponses");
  if (responses == nullptr || !responses->is_array() || responses->empty()) return false;
  const json& first = (*responses)[0];
  if (!first.is_array() || first.size() < 2) return false;
  const json* account = util::json_member(first[1], "accountId");
  return account != nullptr && *account == "offline";
}

enum class Method { smime, openpgp };

}  // namespace

std::string send_message(api::State& state, const json& body, const MonotonicClock& clock) {
  offline::OfflineStore& store = *state.store;
  const std::optional<std::string> account_id = util::json_text(body, "accountId");
  const bool external = account_id && account_id->starts_with("ext:");
  const bool sign = exactly_true(body, "sign");
  const bool encrypt = exactly_true(body, "encrypt");
  // A missing email is read as JSON null. The value is static so that the reference below stays
  // valid to the end of the function.
  static const json no_email;
  const json* email_member = util::json_member(body, "email");
  const json& email = email_member != nullptr ? *email_member : no_email;

  std::string sender;
  if (const json* from = util::json_member(email, "from"); from != nullptr && from->is_array()) {
    // The first from element that yields an address is the sender. It selects the own certificate
    // or key and later becomes mailFrom in the envelope.
    for (const json& address : *from) {
      if (std::optional<std::string> text = mime::address_email(address)) {
        sender = std::move(*text);
        break;
      }
    }
  }
  std::vector<std::string> recipients;
  // Bcc addresses are included: these recipients need a certificate or key and an envelope entry
  // like the others, although the field itself is removed from the message.
  for (const char* field : {"to", "cc", "bcc"}) append_addresses(email, field, recipients);

  // The sender's own certificate and key.
  const std::int64_t now = util::unix_now();
  const std::optional<secure::smime::OwnCert> own_cert =
      secure::smime::own_cert_for_address(secure::smime::own_certs(store), sender, now);
  // Reading a key unlocks it, which is slow: the keys are read only when
  // OpenPGP may be chosen (no own certificate, or encryption).
  std::vector<ReadKey> keys;
  if (!own_cert || encrypt) keys = read_keys(store);
  // Stays null when the keys were not read. A sender with a certificate who only signs therefore
  // uses S/MIME, even when an OpenPGP key is stored as well.
  const secure::openpgp::StoredKey* own_key = key_for(keys, sender, true);
  if (!own_cert && own_key == nullptr) return std::string(no_certificate_reply);

  // Final for a mail that is only signed; encryption decides again below, once it is known what
  // the recipients have.
  Method method = own_cert ? Method::smime : Method::openpgp;
  std::vector<secure::smime::Bytes> certificates;
  // The sender's certificate is among those encrypted to, so the sender can still read the copy in
  // the sent mailbox.
  if (own_cert) certificates.push_back(own_cert->cert);
  std::vector<std::string> public_keys;

  if (encrypt) {
    if (!external) {
      // Must run before the peer_cert lookups, which are to find the certificates it stores.
      // Accounts with an "ext:" id skip the query.
      fetch_recipient_certs(state, recipients, clock);
    }
    std::vector<std::string> without_cert;
    std::vector<std::string> without_key;
    std::vector<std::optional<secure::smime::Bytes>> found_certs;
    std::vector<const secure::openpgp::StoredKey*> found_keys;
    // Both kinds are looked up for every recipient, since the choice of method depends on which of
    // them covers the whole list.
    for (const std::string& recipient : recipients) {
      found_certs.push_back(peer_cert(store, recipient, now));
      if (!found_certs.back()) without_cert.push_back(recipient);
      found_keys.push_back(key_for(keys, recipient, false));
      if (found_keys.back() == nullptr) without_key.push_back(recipient);
    }
    // S/MIME wins unless only OpenPGP reaches everyone. Say the sender has both: if Ann has a
    // certificate and a key but Bob only a key, without_cert is [Bob] and without_key is empty, so
    // OpenPGP is chosen. If Ann has only a certificate and Bob only a key, neither covers both;
    // S/MIME stays and Bob is reported missing.
    if (!own_cert) {
      method = Method::openpgp;
    } else if (without_cert.empty() || !without_key.empty()) {
      method = Method::smime;
    } else {
      method = own_key != nullptr ? Method::openpgp : Method::smime;
    }
    // Only what the chosen method lacks is reported. Past this check each entry found for that
    // method is set, and the dereferences below rely on it.
    const std::vector<std::string>& missing = method == Method::smime ? without_cert : without_key;
    if (!missing.empty()) {
      return util::write_json(json{{"error", "missing"}, {"missing", missing}, {"ok", false}});
    }
    if (method == Method::openpgp) {
      for (const secure::openpgp::StoredKey* key : found_keys) {
        if (std::optional<std::string> armored = secure::openpgp::stored_key_public(*key)) {
          public_keys.push_back(std::move(*armored));
        }
      }
      // own_key is not null here: OpenPGP is chosen only when the sender has a secret key. Adding
      // its public half keeps the sent copy readable for the sender.
      if (std::optional<std::string> armored = secure::openpgp::stored_key_public(*own_key)) {
        public_keys.push_back(std::move(*armored));
      }
    } else {
      for (std::optional<secure::smime::Bytes>& cert : found_certs) certificates.push_back(std::move(*cert));
    }
  }

  // Attachments, each blob loaded once.
  std::map<std::string, util::Bytes> attachments;
  // An attachment without a text blobId is passed over here, and a blob named twice is downloaded
  // once. The first failed download ends the send before anything is built.
  if (const json* list = util::json_member(email, "attachments"); list != nullptr && list->is_array()) {
    for (const json& attachment : *list) {
      const std::optional<std::string> blob_id = util::json_text(attachment, "blobId");
      if (!blob_id || attachments.contains(*blob_id)) continue;
      std::optional<offline::Bytes> bytes = session::download_blob(state, *blob_id, account_id);
      if (!bytes) return std::string(attachment_reply);
      attachments.emplace(*blob_id, std::move(*bytes));
    }
  }
  // Hands out copies but refers to the map itself, so it must not be used once attachments has
  // been cleared.
  const mime::BlobLookup lookup = [&attachments](const std::string& blob_id) -> std::optional<util::Bytes> {
    const auto found = attachments.find(blob_id);
    if (found == attachments.end()) return std::nullopt;
    return found->second;
  };
  util::Result<util::Bytes> built = mime::build_message(email, lookup);
  if (!built) return with_detail("build", built.failure());
  attachments.clear();
  const std::string message(built.value().begin(), built.value().end());

  const std::optional<std::string_view> header_lines =
      external ? std::nullopt : std::optional<std::string_view>(client_header_lines);
  std::string protected_message;
  if (method == Method::smime) {
    // own_cert is set whenever the method is S/MIME. A null pointer for the certificate or the
    // list leaves out signing or encryption.
    util::Result<std::string> done = secure::smime::smime_sign_encrypt(
        message, sign ? &*own_cert : nullptr, encrypt ? &certificates : nullptr, signing_time(), header_lines);
    if (!done) return with_detail("protect", done.failure());
    protected_message = std::move(done.value());
  } else {
    // The outer headers are set aside and only the remaining entity is protected. Signing comes
    // before encryption, so the signature lies inside the encrypted part; the headers are joined
    // on again at the end.
    mime::OuterSplit split = mime::split_outer_headers(message);
    std::string entity = std::move(split.entity);
    if (sign && own_key != nullptr) {
      util::Result<std::string> signed_entity = secure::openpgp::pgp_mime_sign(entity, *own_key);
      if (!signed_entity) return with_detail("protect", signed_entity.failure());
      entity = std::move(signed_entity.value());
    }
    if (encrypt) {
      util::Result<std::string> encrypted = secure::openpgp::pgp_mime_encrypt(entity, public_keys);
      if (!encrypted) return with_detail("protect", encrypted.failure());
      entity = std::move(encrypted.value());
    }
    protected_message = mime::join_secured_message(split.outer_headers, entity, header_lines);
  }
  // Has to happen before the upload, or the recipients could read the hidden addresses. Both
  // methods pass through here, and delivery to Bcc recipients rests on rcptTo alone.
  const std::string outgoing = mime::strip_bcc_header(protected_message);
  protected_message.clear();

  // Upload.
  std::string upload_path = "/api/upload";
  // The id is form-encoded because it may hold characters such as the colon of "ext:".
  if (account_id) upload_path += "?account=" + server::form_encode(*account_id);
  const api::LocalReply uploaded = post(state, "/api/upload", upload_path, "message/rfc822", bytes_of(outgoing));
  const std::optional<json> upload_answer = util::read_json(uploaded.body, util::DuplicateKeys::last_wins);
  // Success is judged by a text blobId in the answer, not by the status.
  const std::optional<std::string> blob_id =
      upload_answer ? util::json_text(*upload_answer, "blobId") : std::optional<std::string>();
  if (!blob_id) return std::string(upload_reply);

  // Import into the sent mailbox and submission, one batch.
  const std::optional<std::string> sent_id = util::json_text(body, "sentId");
  const json* identity = util::json_member(body, "identityId");
  json rcpt_to = json::array();
  for (const std::string& recipient : recipients) rcpt_to.push_back(json{{"email", recipient}});
  const json* subject = util::json_member(email, "subject");
  json import_entry = json::object();
  import_entry["blobId"] = *blob_id;
  import_entry["mailboxIds"][sent_id.value_or("")] = true;
  import_entry["keywords"]["$seen"] = true;
  json import_arguments = json::object();
  import_arguments["emails"]["i"] = std::move(import_entry);
  json submission = json::object();
  submission["identityId"] = identity != nullptr ? *identity : json(nullptr);
  // "#i" is a JMAP creation reference to the mail imported under the id "i", whose real id is not
  // known yet. The import must therefore stand before the submission in calls.
  submission["emailId"] = "#i";
  submission["envelope"]["mailFrom"]["email"] = sender;
  submission["envelope"]["rcptTo"] = std::move(rcpt_to);
  json submission_arguments = json::object();
  submission_arguments["create"]["s"] = std::move(submission);
  json batch = json::object();
  batch["calls"] = json::array();
  batch["calls"].push_back(json::array({json("Email/import"), std::move(import_arguments), json("i")}));
  batch["calls"].push_back(json::array({json("EmailSubmission/set"), std::move(submission_arguments), json("s")}));
  batch["summary"]["subject"] = subject != nullptr ? *subject : json(nullptr);
  batch["summary"]["to"] = recipients;
  if (account_id) batch["accountId"] = *account_id;
  const api::LocalReply answer =
      post(state, "/api/jmap", "/api/jmap", "application/json", bytes_of(util::write_json(batch)));
  // Checked before the status, so a reported method error reaches the caller with its text. Other
  // replies with a status besides 200 get the general server code.
  if (std::optional<std::string> error = jmap_reply_error(answer.body)) return with_detail("refused", *error);
  if (answer.status != 200) return std::string(server_reply);
  const std::optional<json> answer_json = util::read_json(answer.body, util::DuplicateKeys::last_wins);
  const bool queued = queued_answer(answer_json ? &*answer_json : nullptr);
  return queued ? R"({"ok":true,"queued":true})" : R"({"ok":true,"queued":false})";
}

}  // namespace sending
