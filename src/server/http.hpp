#pragma once
// Discovery and the server check on the one HTTP client (net/http.hpp): a
// client of its own per call, without cookies, DPoP proofs, client header or
// Origin. TLS peers are verified against the system's trust store (OpenSSL's
// default verify paths). Calls wait for the answer on the calling thread.

#include <cstdint>
#include <string>
#include <vector>

#include "server/address.hpp"
#include "server/url.hpp"
#include "util/result.hpp"

namespace server {

inline constexpr std::size_t max_plain_body = 16'384;

struct FetchResult {
  std::uint16_t status = 0;
  std::string content_type;        // empty when missing or not visible ASCII
  std::vector<std::uint8_t> body;  // empty when the answer was larger than max_plain_body
};

// GET with "Accept: application/json": 5 s to connect, 8 s in all, at most
// two redirects followed and only to https. The failure text is the client's
// full description of the error.
util::Result<FetchResult> fetch_json(const Url& url);

// Asks "/api/app/bootstrap" of the server.
CheckOutcome check_server(const Url& url);

}  // namespace server
