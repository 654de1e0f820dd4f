#pragma once
// The gateway's HTTP client on libcurl: one connection pool (a curl share
// handle) for every request to the server, easy handles kept for reuse,
// time-outs on every exchange, no redirects followed, TLS verified against
// the system's trust store (OpenSSL's default paths), gzip asked for and
// decoded, no cookie engine.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace gate {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* user_agent = "VadirerOzav/1.0.17";

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{5000};   // resolve, connect and TLS handshake
  std::chrono::milliseconds total_timeout{300000};   // a whole exchange
};

enum class TransportKind { timeout, connect, other };

struct TransportError {
  TransportKind kind = TransportKind::other;
  std::string text;
  // Some of the request was written to an open connection before the
  // failure: the server may have taken it.
  bool request_sent = false;
};

// One request as the client sends it.
struct ClientRequest {
  std::string method;                 // an HTTP token
  std::string url;                    // absolute https URL
  std::vector<std::string> lines;     // header lines "Name: value" in order; "Name;" sends an empty value
  std::span<const std::uint8_t> body; // sent when not empty
};

// What came back. `answered` is true once a final status and its headers
// arrived; an error after that is a failure while reading the body.
struct Exchange {
  bool answered = false;
  std::uint16_t status = 0;
  Headers headers;   // names lower-cased, in received order, values as sent
  Bytes body;        // decoded
  std::optional<TransportError> error;
};

// Whether the server may have taken the request of an exchange that brought
// no whole answer: true once the request was written (a broken connection or
// a time-out while waiting for the answer, a body that did not arrive whole),
// false when the exchange failed before any of it left (no connection,
// refused, a name or TLS failure, a time-out while connecting).
bool may_have_reached_server(const Exchange& exchange);

class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // True when libcurl could build the client.
  bool ready() const;
  // Blocks the calling thread for the exchange; holds no lock while waiting.
  Exchange perform(const ClientRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A new shared client with the gateway's settings; ends the process with
// "HTTP-Client" when libcurl cannot build it.
std::shared_ptr<HttpClient> http_client();
std::shared_ptr<HttpClient> http_client(ClientSettings settings);

}  // namespace gate
