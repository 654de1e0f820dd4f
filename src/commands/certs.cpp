/*
 * Manages the user's own S/MIME identities and the PGP keys in the offline store, and checks which
 * recipients lack a certificate. Manual import and the fetch from the server both end in
 * `store_identity` and `store_key`, which parse the material before anything is written. Items
 * from the server are first opened with the device key. The fingerprint is the handle throughout:
 * entries are stored under it, the list shows it and removal takes it.
 */
#include "commands/certs.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/local_mode.hpp"
#include "commands/dispatch.hpp"
#include "device/device_store.hpp"
#include "device/hpke.hpp"
#include "gate/gate.hpp"
#include "offline/certs.hpp"
#include "secure/openpgp/keys.hpp"
#include "secure/openpgp/stored_key.hpp"
#include "sending/recipient_certs.hpp"
#include "server/url.hpp"
#include "secure/smime/lookup.hpp"
#include "secure/smime/own_cert.hpp"
#include "secure/smime/pkcs12.hpp"
#include "secure/smime/trust.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace commands {
namespace {

using nlohmann::json;

constexpr std::string_view ok_body = R"({"ok":true})";
constexpr std::string_view not_ok_body = R"({"ok":false})";
constexpr std::string_view unreadable_cert_body = R"({"ok":false,"error":"unreadable"})";

api::LocalReply failed(std::string_view error) {
  return api::json_value_response(json{{"error", error}, {"ok", false}});
}

// An absent address becomes an explicit JSON null, so the `email` member is there in either case.
json email_value(const std::optional<std::string>& email) { return email ? json(*email) : json(nullptr); }

// A view, not a copy: the text must outlive every use of the span, so a temporary string must not
// be kept this way.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Stores an own identity; its e-mail, or the refusal.
struct StoredIdentity {
  // May be empty on success: a certificate without an address is stored all the same.
  std::optional<std::string> email;
};
struct IdentityRefused {
  std::optional<secure::smime::ImportFailure> import;  // none: the certificate gives no summary
};
// Both refusals return before the write, so a file that cannot be imported or summarised leaves
// the store as it was.
std::variant<StoredIdentity, IdentityRefused> store_identity(offline::OfflineStore& store,
                                                             std::span<const std::uint8_t> file,
                                                             std::string_view password, bool retired) {
  auto imported = secure::smime::import_pkcs12(file, password);
  if (const auto* failure = std::get_if<secure::smime::ImportFailure>(&imported)) return IdentityRefused{*failure};
  secure::smime::OwnCert& record = std::get<secure::smime::OwnCert>(imported);
  // Has to be set before the record is serialized below, since that text is what gets stored.
  record.retired = retired;
  const std::optional<secure::smime::CertInfo> info = secure::smime::cert_info(record.cert);
  if (!info) return IdentityRefused{std::nullopt};
  const std::string text = secure::smime::serialize_own_cert(record);
  offline::put_own_cert(store, info->fingerprint, info->email, bytes_of(text));
  return StoredIdentity{info->email};
}

// Stores a key read from its armour; its summary, or the failure.
std::variant<secure::openpgp::KeySummary, secure::openpgp::KeyFailure> store_key(offline::OfflineStore& store,
                                                                                 std::string_view armored,
                                                                                 std::string_view password) {
  // Only a successful read is stored; a failure passes through to the caller unchanged. Keys
  // without a secret part are stored as well, with the flag telling them apart.
  auto read = secure::openpgp::read_pgp_key(armored, password);
  if (const auto* summary = std::get_if<secure::openpgp::KeySummary>(&read)) {
    const std::string text = secure::openpgp::serialize_stored_key(summary->key);
    offline::put_pgp_key(store, summary->fingerprint, summary->email, summary->key.secret, bytes_of(text));
  }
  return read;
}

// An element of the server's delivery opened with the device key, as JSON.
std::optional<json> open_item(const device::DeviceKey& key, const json& element) {
  // Any missing field, bad encoding, failed opening or unreadable JSON ends in nullopt, which the
  // fetch takes as a reason to skip this one element. Both outer fields are base64url, while the
  // `p12` inside the opened item is read as plain base64.
  const std::optional<std::string> enc_text = text_field(element, "enc");
  const std::optional<std::string> ciphertext_text = text_field(element, "ciphertext");
  if (!enc_text || !ciphertext_text) return std::nullopt;
  const std::optional<util::Bytes> enc = util::decode_base64url(*enc_text);
  const std::optional<util::Bytes> ciphertext = util::decode_base64url(*ciphertext_text);
  if (!enc || !ciphertext) return std::nullopt;
  const std::optional<std::vector<std::uint8_t>> plain = device::hpke_open_keys(key, *enc, *ciphertext);
  if (!plain) return std::nullopt;
  return util::read_json(*plain, util::DuplicateKeys::last_wins);
}

const json& array_member(const json& answer, const char* name) {
  // Static because the function returns a reference, which must stay valid after the call. When
  // the member is found, the reference points into `answer` instead, so the caller has to keep
  // that object alive while it loops.
  static const json none = json::array();
  if (!answer.is_object()) return none;
  const auto found = answer.find(name);
  // A member of another type counts as empty: {"to":"x"} gives no elements, as does a missing
  // `to`.
  return found != answer.end() && found->is_array() ? *found : none;
}

}  // namespace

api::LocalReply run_certs_list(api::State& state, std::span<const std::uint8_t>) {
  json entries = json::array();
  for (const secure::smime::OwnCert& record : secure::smime::own_certs(*state.store)) {
    const std::optional<secure::smime::CertInfo> info = secure::smime::cert_info(record.cert);
    // One record that gives no summary is left out and does not spoil the rest of the list.
    if (!info) continue;
    entries.push_back(json{{"email", email_value(info->email)},
                           {"fingerprint", info->fingerprint},
                           {"kind", "smime"},
                           {"retired", record.retired},
                           {"subject", info->subject},
                           {"validTo", info->valid_to}});
  }
  for (const secure::openpgp::StoredKey& key : secure::openpgp::pgp_keys_for(*state.store)) {
    // Keys without a secret part are not the user's own, so the list leaves them out.
    if (!key.secret) continue;
    // The address and fingerprint shown come from reading the armour again with its stored
    // password. A key that no longer reads is left out.
    const auto read = secure::openpgp::read_pgp_key(key.armored, key.password);
    const auto* summary = std::get_if<secure::openpgp::KeySummary>(&read);
    if (summary == nullptr) continue;
    // PGP entries differ from the S/MIME ones: they have no `retired` member, the address doubles
    // as the subject, and `validTo` is fixed at 0.
    entries.push_back(json{{"email", email_value(summary->email)},
                           {"fingerprint", summary->fingerprint},
                           {"kind", "pgp"},
                           {"subject", summary->email.value_or("")},
                           {"validTo", 0}});
  }
  return api::json_value_response(json{{"certificates", std::move(entries)}});
}

api::LocalReply run_certs_import(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  const std::string password = text_field(request, "password").value_or("");
  // `asc` decides the kind of import: when it is present, any `p12` in the same request is
  // ignored.
  if (const std::optional<std::string> armored = text_field(request, "asc")) {
    const auto stored = store_key(*state.store, *armored, password);
    if (const auto* failure = std::get_if<secure::openpgp::KeyFailure>(&stored)) {
      return failed(secure::openpgp::key_failure_code(*failure));
    }
    const secure::openpgp::KeySummary& summary = std::get<secure::openpgp::KeySummary>(stored);
    return api::json_value_response(
        json{{"email", email_value(summary.email)}, {"ok", true}, {"secret", summary.key.secret}});
  }
  // A missing or undecodable file is an empty one.
  const std::optional<util::Bytes> file = util::decode_base64(text_field(request, "p12").value_or(""));
  // The last argument marks the identity as not retired; only the fetch from the server can store
  // a retired one.
  const auto stored = store_identity(*state.store, file.value_or(util::Bytes{}), password, false);
  if (const auto* refused = std::get_if<IdentityRefused>(&stored)) {
    // No import failure here means that the file was opened but its certificate gave no summary.
    if (!refused->import) return api::json_response(200, unreadable_cert_body);
    return failed(secure::smime::import_failure_code(*refused->import));
  }
  return api::json_value_response(json{{"email", email_value(std::get<StoredIdentity>(stored).email)}, {"ok", true}});
}

api::LocalReply run_certs_remove(api::State& state, std::span<const std::uint8_t> body) {
  // The request does not say which kind the fingerprint belongs to, so it is deleted from both
  // tables. The answer is the same when the field is missing and does not tell whether anything
  // was removed.
  if (const std::optional<std::string> fingerprint = text_field(lenient_body(body), "fingerprint")) {
    offline::delete_cert(*state.store, *fingerprint);
    offline::delete_pgp_key(*state.store, *fingerprint);
  }
  return api::json_response(200, ok_body);
}

api::LocalReply run_certs_system(api::State& state, std::span<const std::uint8_t> body) {
  const std::string fingerprint = text_field(lenient_body(body), "fingerprint").value_or("");
  // Not offered on this platform: the answer is the same whether or not
  // the certificate was found.
  const util::Result<void> placed = secure::smime::system_store_install(
      secure::smime::find_cert_by_fingerprint(secure::smime::own_certs(*state.store), fingerprint));
  static_cast<void>(placed);
  return api::json_response(200, not_ok_body);
}

api::LocalReply run_certs_check(api::State& state, std::span<const std::uint8_t> body) {
  const json request = lenient_body(body);
  const std::string sender = text_field(request, "from").value_or("");
  // Taken once, so that the sender's and the recipients' certificates are judged at the same
  // moment.
  const std::int64_t now = util::unix_now();
  // Either kind is enough for the sender: an S/MIME identity for the address or a secret PGP key.
  const bool own =
      secure::smime::own_cert_for_address(secure::smime::own_certs(*state.store), sender, now).has_value() ||
      secure::openpgp::has_secret_key(secure::openpgp::pgp_keys_for(*state.store), sender);
  std::vector<std::string> recipients;
  for (const json& element : array_member(request, "to")) {
    if (element.is_string()) recipients.push_back(element.get<std::string>());
  }
  const std::optional<std::string> account_id = text_field(request, "accountId");
  // Has to run before the loop below, which looks only in the store. An account such as "ext:3"
  // skips the fetch and is judged by what is already stored; a request without `accountId` does
  // fetch.
  if (!(account_id && account_id->starts_with("ext:"))) sending::fetch_recipient_certs(state, recipients);
  json missing = json::array();
  for (const std::string& recipient : recipients) {
    // Only S/MIME certificates count here: a recipient known by a PGP key alone is still reported
    // missing. An address given twice can be reported twice.
    if (!secure::smime::cert_for_address(offline::certs_for_email(*state.store, recipient), recipient, now)) {
      missing.push_back(recipient);
    }
  }
  return api::json_value_response(json{{"missing", std::move(missing)}, {"own", own}});
}

api::LocalReply run_certs_fetch(api::State& state, std::span<const std::uint8_t>) {
  if (api::is_local_mode(*state.store)) return failed("local");
  // The built-in default server counts as none: nothing goes there.
  if (!state.gate->server_configured.load()) return failed("server");
  static constexpr std::string_view request_body = "{}";
  gate::GateRequest request;
  request.method = "POST";
  request.path = "/api/app/keys";
  request.headers.emplace_back("content-type", "application/json");
  // The body is a span over the static text above, which stays valid for the whole call.
  request.body = bytes_of(request_body);
  const util::Result<gate::GateResponse> answer = gate::send_via_gate(*state.gate, request);
  if (!answer) return failed("server");
  // Parsed before the status is checked, because a refusal may carry its own `error` text. That
  // text goes on to the page, with "server" as the fallback.
  const json delivered = lenient_body(answer.value().body);
  if (answer.value().status != 200) {
    return failed(text_field(delivered, "error").value_or("server"));
  }

  const std::string server_text = server::url_text(gate::server_url(*state.gate));
  // The device key is looked up by the server's URL, so it has to be the key for the server that
  // gave this answer. Without it no item can be opened, and the fetch fails as a whole.
  const device::SharedDeviceKey key = device::device_signing_key(*state.store, server_text);
  if (!key) return failed("server");
  // Counts successful stores, not new entries: fetching the same two identities again reports 2
  // again.
  std::int64_t added = 0;
  for (const json& element : array_member(delivered, "certificates")) {
    const std::optional<json> item = open_item(*key, element);
    if (!item) continue;
    const std::optional<std::string> p12 = text_field(*item, "p12");
    const std::optional<std::string> password = text_field(*item, "password");
    // Unlike the manual import, a missing password is not taken as empty here: the item is
    // skipped.
    if (!p12 || !password) continue;
    const std::optional<util::Bytes> file = util::decode_base64(*p12);
    if (!file) continue;
    // The flag is read from the delivered element, not from the opened item. The type test comes
    // before `get<bool>`, which would throw on a value such as "true" in quotes; an absent or
    // non-boolean flag counts as false.
    const auto retired = element.is_object() ? element.find("retired") : element.end();
    const bool is_retired = retired != element.end() && retired->is_boolean() && retired->get<bool>();
    if (std::holds_alternative<StoredIdentity>(store_identity(*state.store, *file, *password, is_retired))) ++added;
  }
  for (const json& element : array_member(delivered, "pgp")) {
    const std::optional<json> item = open_item(*key, element);
    if (!item) continue;
    const std::optional<std::string> armored = text_field(*item, "armored");
    const std::optional<std::string> password = text_field(*item, "password");
    if (!armored || !password) continue;
    // Keys without a secret part raise the count too, although `run_certs_list` does not show
    // them, so the number can exceed the new lines in the list.
    if (std::holds_alternative<secure::openpgp::KeySummary>(store_key(*state.store, *armored, *password))) ++added;
  }
  // Skipped items are not reported: if none could be opened, the answer is still `ok` with `added`
  // at 0.
  return api::json_value_response(json{{"added", added}, {"ok", true}});
}

}  // namespace commands
