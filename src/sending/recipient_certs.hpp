#pragma once
// The recipients' S/MIME certificates asked of the user's server before a
// mail is encrypted. Each address of an account is asked at most once in ten
// minutes (thirty seconds after a query without a usable answer); the usable
// certificates of the answer become peer certificates of the account.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/state.hpp"
#include "util/base64.hpp"

namespace sending {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The hold set for every address sent, and the one set again when the query
// gives no usable answer.
inline constexpr std::chrono::seconds query_hold{600};
inline constexpr std::chrono::seconds retry_hold{30};

struct RecipientCert {
  std::string email;        // as the server sent it
  std::string fingerprint;  // lower-case hex SHA-256 of the DER
  util::Bytes der;
};

// The answer body of the server's certificate query: nothing when it is no
// JSON object with a `certificates` array (no usable answer); otherwise the
// elements, in order, whose `email` is text, whose `der` is text in standard
// base64 of a certificate that reads, is valid after `now` (Unix seconds) and
// carries `email` among its addresses (ASCII letters without case). Other
// elements are skipped.
std::optional<std::vector<RecipientCert>> read_recipient_certs(std::span<const std::uint8_t> body, std::int64_t now);

// Asks the server for the certificates of the recipients not asked recently
// (addresses trimmed and lower-cased, each once) in one request and stores
// the usable ones under the account current when it began. Nothing in
// device-only mode or without a configured server; nothing is stored when
// the session changed during the request. Never fails for the caller. The
// lock of the recipient lookups is held only to test and set the holds.
void fetch_recipient_certs(api::State& state, std::span<const std::string> recipients,
                           const MonotonicClock& clock = std::chrono::steady_clock::now);

}  // namespace sending
