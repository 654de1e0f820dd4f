/*
 * Asks the user's server for S/MIME certificates of a mail's recipients and stores the acceptable
 * ones as peer certificates. Holds in the shared lookup table are set before the request goes out,
 * then kept or shortened according to the answer. Account and session epoch are read before the
 * request, so a late answer is never stored under another account.
 */
#include "sending/recipient_certs.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "api/local_mode.hpp"
#include "gate/gate.hpp"
#include "offline/certs.hpp"
#include "secure/smime/lookup.hpp"
#include "secure/smime/trust.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace sending {
namespace {

using nlohmann::json;

// A certificate may name several addresses; one match is enough.
bool carries_address(std::span<const std::uint8_t> der, std::string_view email) {
  for (const std::string& address : secure::smime::cert_emails(der)) {
    if (util::ascii_equal_ignoring_case(address, email)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<RecipientCert>> read_recipient_certs(std::span<const std::uint8_t> body, std::int64_t now) {
  const std::optional<json> answer = util::read_json(body, util::DuplicateKeys::last_wins);
  if (!answer) return std::nullopt;
  const json* certificates = util::json_member(*answer, "certificates");
  if (certificates == nullptr || !certificates->is_array()) return std::nullopt;
  std::vector<RecipientCert> usable;
  for (const json& element : *certificates) {
    const std::optional<std::string> email = util::json_text(element, "email");
    const std::optional<std::string> der_text = util::json_text(element, "der");
    if (!email || !der_text) continue;
    std::optional<util::Bytes> der = util::decode_base64(*der_text);
    if (!der) continue;
    const std::optional<secure::smime::CertInfo> info = secure::smime::cert_info(*der);
    // A certificate whose end time equals now already counts as expired: valid_to 1000 is refused
    // at now 1000 and accepted at 999.
    if (!info || info->valid_to <= now) continue;
    if (!carries_address(*der, *email)) continue;
    usable.push_back(RecipientCert{*email, info->fingerprint, std::move(*der)});
  }
  return usable;
}

void fetch_recipient_certs(api::State& state, std::span<const std::string> recipients, const MonotonicClock& clock) {
  if (api::is_local_mode(*state.store)) return;
  // The built-in default server counts as none: no addresses go there.
  if (!state.gate->server_configured.load()) return;

  const auto now = clock();
  const std::string account = offline::current_account(*state.store);
  const std::uint64_t epoch = state.gate->session_epoch.load();

  std::vector<std::string> keys;
  json emails = json::array();
  state.recipient_lookups.with([&](auto& lookups) {
    for (const std::string& recipient : recipients) {
      std::string address = util::ascii_lower(util::ascii_trim(recipient));
      std::string key = account + "|" + address;
      const auto held = lookups.find(key);
      if (held != lookups.end() && held->second > now) continue;
      lookups[key] = now + query_hold;
      keys.push_back(std::move(key));
      emails.push_back(std::move(address));
    }
  });
  if (keys.empty()) return;

  gate::GateRequest request;
  request.expected_epoch = epoch;
  request.method = "POST";
  request.path = "/api/app/recipient-certs";
  request.headers.emplace_back("content-type", "application/json");
  const std::string body = util::write_json(json{{"emails", std::move(emails)}});
  // The span only points into body, which must therefore live until the send returns.
  request.body = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  const util::Result<gate::GateResponse> answer = gate::send_via_gate(*state.gate, request);

  std::optional<std::vector<RecipientCert>> usable;
  // A failed request or a changed session leaves usable unset and leads to the short hold. An
  // empty certificates array is a usable answer and keeps the long one.
  if (answer && state.gate->session_epoch.load() == epoch) {
    const std::uint16_t status = answer.value().status;
    // Refused or unknown: the ten-minute hold stays.
    if (status == 403 || status == 404 || status == 409) return;
    if (status == 200) usable = read_recipient_certs(answer.value().body, util::unix_now());
  }
  if (!usable) {
    // The clock is read again because the request took time: asked at second 0 and failed at
    // second 5, the hold drops from 600 to 35.
    const auto retry_at = clock() + retry_hold;
    state.recipient_lookups.with([&](auto& lookups) {
      for (const std::string& key : keys) lookups[key] = retry_at;
    });
    return;
  }
  for (const RecipientCert& cert : *usable) {
    offline::put_peer_cert(*state.store, account, cert.fingerprint, cert.email, cert.der);
  }
}

}  // namespace sending
