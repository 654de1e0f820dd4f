/*
 * Opens a secured message from the blob the request names and answers with its security status.
 * Control runs in one line: read the request, download, gather certificates and keys, open, judge
 * the signer, perhaps store the signer's certificate, report. The steps after opening share one
 * OpenedMessage. The revocation check may change its revoked and trusted flags and the storing
 * step reads them, so that order has to stay.
 */
#include "commands/secure_open.hpp"

#include <optional>
#include <string>

#include "commands/dispatch.hpp"
#include "gate/gate.hpp"
#include "offline/certs.hpp"
#include "secure/openpgp/stored_key.hpp"
#include "secure/revocation/cache.hpp"
#include "secure/revocation/crl.hpp"
#include "session/blob_download.hpp"
#include "secure/smime/open.hpp"
#include "secure/smime/status.hpp"
#include "secure/smime/trust.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace commands {
namespace {

using nlohmann::json;

api::LocalReply error_reply(std::string_view code) { return api::json_value_response(json{{"error", code}}); }

// Compares the whole DER encoding byte by byte, so another certificate for the same person or key
// does not count as the user's own.
bool is_own_cert(std::span<const std::uint8_t> der, const std::vector<secure::smime::OwnCert>& own) {
  return std::ranges::any_of(own, [&](const secure::smime::OwnCert& c) { return std::ranges::equal(der, c.cert); });
}

// Removes a signer's certificate from the store, unless it is one of the
// user's own (deleting it would drop the own row and its key).
void forget_signer(offline::OfflineStore& store, std::span<const std::uint8_t> der,
                   const std::vector<secure::smime::OwnCert>& own) {
  if (is_own_cert(der, own)) return;
  // The store is addressed by fingerprint; a certificate that cannot be parsed yields none, and
  // nothing is deleted.
  if (const std::optional<secure::smime::CertInfo> info = secure::smime::cert_info(der))
    offline::delete_cert(store, info->fingerprint);
}

// A trusted signer's certificate against the lists its distribution
// points name: revoked clears the trust and forgets the certificate.
void check_revocation(api::State& state, secure::smime::OpenedMessage& opened,
                      const std::vector<secure::smime::OwnCert>& own) {
  // The caller must have tested signer_certificate, since it is dereferenced here without a check.
  const secure::smime::Bytes& signer = *opened.signer_certificate;
  // A signer whose chain is not trusted has no trust to lose, so it returns before any list is
  // fetched.
  if (!secure::smime::chain_trusted(signer, opened.certificates, own, opened.check_time)) return;
  const std::vector<std::string> urls = secure::revocation::crl_urls(signer);
  // The gateway's plain client: never send_via_gate, so no cookies, proofs
  // or client headers reach a list server.
  const std::vector<secure::revocation::Bytes> lists = secure::revocation::lists_for(
      secure::revocation::shared_revocation_state(), gate::gate_client(*state.gate), urls);
  // Only the result revoked has an effect; with any other the flags stay as opening left them.
  if (secure::smime::check_chain_with_anchors(signer, opened.certificates, own, lists, opened.check_time) !=
      secure::smime::Revocation::revoked) {
    return;
  }
  // Both flags are set because they are read separately later: revoked alone already bars the
  // certificate from being stored.
  opened.revoked = true;
  opened.trusted = false;
  forget_signer(*state.store, signer, own);
}

}  // namespace

api::LocalReply run_smime_open(api::State& state, std::span<const std::uint8_t> body) {
  // Both are kept to the end: a change of either means the answer belongs
  // to a session that has moved.
  const std::string account = offline::current_account(*state.store);
  const std::uint64_t epoch = state.gate->session_epoch.load();

  const json request = lenient_body(body);
  const std::string blob_id = text_field(request, "blobId").value_or("");
  const std::optional<std::string> account_id = text_field(request, "accountId");
  const std::optional<std::string> from = text_field(request, "from");
  const auto trust_field = request.is_object() ? request.find("trust") : request.end();
  // Only the JSON value true counts as consent; 1 or "true" leaves trust false.
  const bool trust =
      request.is_object() && trust_field != request.end() && trust_field->is_boolean() && trust_field->get<bool>();

  const std::optional<offline::Bytes> raw =
      session::download_blob(state, blob_id, account_id ? std::optional<std::string_view>(*account_id) : std::nullopt);
  if (!raw) return error_reply("unavailable");

  const std::vector<secure::smime::OwnCert> own = secure::smime::own_certs(*state.store);
  const std::vector<secure::smime::Bytes> confirmed = offline::confirmed_peer_certs(*state.store, account);
  const std::vector<secure::openpgp::StoredKey> keys = secure::openpgp::pgp_keys_for(*state.store);
  secure::smime::OpenInputs inputs{own, keys, confirmed, util::unix_now()};
  util::Result<secure::smime::OpenedMessage, secure::smime::OpenError> opened =
      secure::smime::open_secured_message(*raw, inputs);
  if (!opened) return error_reply(secure::smime::open_error_code(opened.error()));
  secure::smime::OpenedMessage& message = opened.value();

  if (message.verified && message.signer_certificate) check_revocation(state, message, own);
  if (message.distrusted && message.signer_certificate) forget_signer(*state.store, *message.signer_certificate, own);

  // Storing needs a verified signature and a "from" field, and neither a revoked nor a distrusted
  // signer gets this far.
  if (message.signer_certificate && message.verified && !message.revoked && !message.distrusted && from) {
    const std::optional<secure::smime::CertInfo> info = secure::smime::cert_info(*message.signer_certificate);
    const bool sender = info && info->email && util::ascii_equal_ignoring_case(*from, *info->email);
    // Consent does not count for a message that is out of time. With trust true, out_of_time true
    // and trusted true, the certificate is still stored, but not confirmed.
    const bool confirming = trust && !message.out_of_time;
    // The download and the list queries can take long. If the session epoch or the account changed
    // meanwhile, nothing is written, so a certificate cannot land under another account.
    const bool same_session =
        state.gate->session_epoch.load() == epoch && offline::current_account(*state.store) == account;
    if (sender && (message.trusted || confirming) && same_session) {
      offline::put_peer_cert(*state.store, account, info->fingerprint, *info->email, *message.signer_certificate);
      if (confirming) {
        offline::confirm_peer_cert(*state.store, account, info->fingerprint);
        // Opening ran before this confirmation was stored, so the flag is raised by hand for the
        // status below to show it.
        message.trusted = true;
      }
    }
  }
  return api::json_value_response(secure::smime::message_security_status(message, from));
}

}  // namespace commands
