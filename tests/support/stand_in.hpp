// Test support: the stand-in of the user's server (tests/server/stand_in.py)
// as an RAII object, and a small libcurl client to talk to it.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  // Send the body with Transfer-Encoding: chunked instead of Content-Length.
  bool chunked = false;
  // CA file to verify the server against; empty = the system's trust store.
  std::filesystem::path ca_file;
  std::chrono::milliseconds timeout{10000};
};

struct HttpResponse {
  long status = 0;
  HeaderList headers;  // in received order, of the final response
  std::string body;
  int curl_code = 0;         // CURLcode; 0 = the exchange completed
  std::string error;         // curl's message when curl_code != 0
  long new_connections = 0;  // connections opened for this request

  // First value of a header, names compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

// One curl easy handle; requests on the same client reuse its connection.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse request(const HttpRequest& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

std::string base64_decode(std::string_view text);

// Starts the stand-in on a free port of 127.0.0.1 with a fresh state folder;
// the destructor stops it and removes the folder. Throws std::runtime_error
// when it does not come up within the start timeout.
class StandIn {
 public:
  explicit StandIn(std::chrono::milliseconds start_timeout = std::chrono::seconds(15));
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& base_url() const;  // "https://127.0.0.1:PORT"
  std::string url(std::string_view path_and_query) const;
  int port() const;
  pid_t pid() const;
  const std::filesystem::path& ca_file() const;
  const std::filesystem::path& state_dir() const;
  // The plain-HTTP loopback listener for revocation lists:
  // "http://127.0.0.1:PORT"; /crl/NAME serves state_dir()/crl/NAME (after the
  // seconds in NAME.delay), /count/NAME how often it was asked for.
  const std::string& crl_base_url() const;

  // Adds rules (a JSON list, or one rule object); newest rules match first.
  void script(const nlohmann::json& rules);
  // Clears the rules and the request log, and ends a refusal window.
  void reset();
  // Resets every new connection right after accepting it, for the duration.
  void refuse_for(std::chrono::milliseconds duration);
  // The requests received since the last reset, oldest first:
  // [{method, path, headers: [[name, value]...], body_b64, time}].
  nlohmann::json log();
  // The logged requests to that path (the query ignored), oldest first.
  std::vector<nlohmann::json> requests_to(std::string_view path);
  // The requests that "hold" rules keep waiting now; release answers them.
  int held();
  void release();
  // Sends the text as one chunk on every stream an "open" rule holds open;
  // the number of those streams.
  int push(std::string_view data);
  // The streams of "open" rules since the last reset, oldest first:
  // [{path, opened, closed (null while open)}], times as in log().
  nlohmann::json streams();
  // The recipients' certificates POST /api/app/recipient-certs hands out (a
  // JSON list of {email, der}), and the `emails` of each such request since
  // the last reset, oldest first.
  void recipient_certs(const nlohmann::json& certificates);
  nlohmann::json recipient_cert_requests();

  // A request on this object's own client (one kept-alive connection). A url
  // starting with "/" is taken relative to base_url(); an empty ca_file means
  // this stand-in's CA.
  HttpResponse request(HttpRequest request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Makes this process trust the CAs of the given stand-ins, and nothing else,
// through OpenSSL's SSL_CERT_FILE (the product's own trust rule, the system
// store, is unchanged): one bundle file, removed again with the object,
// which also unsets the variable.
class TrustedStandIns {
 public:
  explicit TrustedStandIns(const std::vector<const StandIn*>& stand_ins);
  ~TrustedStandIns();
  TrustedStandIns(const TrustedStandIns&) = delete;
  TrustedStandIns& operator=(const TrustedStandIns&) = delete;

 private:
  std::filesystem::path bundle_;
};

// A stand-in that this process trusts while it runs; suites that talk to it
// through the product's own HTTPS client make one in SetUpTestSuite.
class TrustedStandIn : public StandIn {
 private:
  TrustedStandIns trusted_{{this}};
};

}  // namespace test_support
