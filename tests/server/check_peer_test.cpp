// The server check and discovery against real servers: the stand-in (its CA
// trusted through SSL_CERT_FILE in this test's own environment), a TLS
// server with a self-signed certificate (openssl s_server) and a closed port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/http.hpp"
#include "server/http.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/tls_server.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;
using server::CheckOutcome;
using server::DiscoveryOutcome;

// A rule's header list with one header.
nlohmann::json header(const std::string& name, const std::string& value) {
  return nlohmann::json::array({nlohmann::json::array({name, value})});
}

class CheckPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stand_in_ = new test_support::TrustedStandIn(); }
  static void TearDownTestSuite() { delete stand_in_; }
  void SetUp() override { stand_in_->reset(); }

  server::Url base() const { return *server::parse_url(stand_in_->base_url() + "/"); }

  static test_support::TrustedStandIn* stand_in_;
};

test_support::TrustedStandIn* CheckPeerTest::stand_in_ = nullptr;

TEST_F(CheckPeerTest, OutcomesOfAnsweringServers) {
  struct Case {
    const char* name;
    int status;
    const char* content_type;
    CheckOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"JSON 200", 200, "application/json", CheckOutcome::ok},
      {"JSON 401", 401, "application/json; charset=utf-8", CheckOutcome::ok},
      {"JSON 403", 403, "Application/JSON", CheckOutcome::ok},
      {"HTML 200", 200, "text/html", CheckOutcome::too_old},
      {"HTML 401", 401, "text/html", CheckOutcome::too_old},
      {"JSON 404", 404, "application/json", CheckOutcome::too_old},
      {"JSON 500", 500, "application/json", CheckOutcome::too_old},
  };
  for (const Case& c : cases) {
    stand_in_->reset();
    stand_in_->script({{"method", "GET"},
                       {"path", "/api/app/bootstrap"},
                       {"status", c.status},
                       {"headers", header("Content-Type", c.content_type)},
                       {"body", "{}"}});
    EXPECT_EQ(server::check_server(base()), c.outcome) << c.name;
  }
  // No rule: the stand-in's own bootstrap answer.
  stand_in_->reset();
  EXPECT_EQ(server::check_server(base()), CheckOutcome::ok);
  const nlohmann::json log = stand_in_->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/app/bootstrap");
}

TEST_F(CheckPeerTest, PlainRequestsCarryNoSessionHeaders) {
  stand_in_->script({{"path", "/api/app/discover"},
                     {"body", R"({"found":true})"},
                     {"headers", header("Content-Type", "application/json")}});
  util::Result<server::FetchResult> fetched = server::fetch_json(*server::discover_server_on(base(), "beispiel.de"));
  ASSERT_TRUE(fetched) << fetched.failure();
  const nlohmann::json log = stand_in_->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/app/discover?domain=beispiel.de");
  std::map<std::string, std::string> headers;
  for (const auto& pair : log[0]["headers"]) headers[util::ascii_lower(pair[0].get<std::string>())] = pair[1];
  EXPECT_EQ(headers["accept"], "application/json");
  EXPECT_EQ(headers["user-agent"], net::user_agent);
  for (const char* name : {"cookie", "dpop", "origin", "x-quelmar-client"}) EXPECT_EQ(headers.count(name), 0u) << name;
}

TEST_F(CheckPeerTest, DiscoveryOutcomes) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    DiscoveryOutcome outcome;
  };
  const std::string padding(20'000, ' ');
  const std::vector<Case> cases = {
      {"found", 200, R"({"found":true,"server":"https://mail.beispiel.de/"})", DiscoveryOutcome::found},
      {"not found", 200, R"({"found":false})", DiscoveryOutcome::not_found},
      {"rate limited", 429, R"({"error":"slow_down"})", DiscoveryOutcome::rate_limited},
      {"over-long", 200, R"({"found":true,"pad":")" + padding + R"("})", DiscoveryOutcome::failed},
  };
  for (const Case& c : cases) {
    stand_in_->reset();
    stand_in_->script({{"path", "/api/app/discover"},
                       {"status", c.status},
                       {"body", c.body},
                       {"headers", header("Content-Type", "application/json")}});
    util::Result<server::FetchResult> fetched = server::fetch_json(*server::discover_server_on(base(), "beispiel.de"));
    ASSERT_TRUE(fetched) << c.name << ": " << fetched.failure();
    EXPECT_EQ(server::discover_result(fetched.value().status, fetched.value().body), c.outcome) << c.name;
    if (c.body.size() > server::max_plain_body) {
      EXPECT_TRUE(fetched.value().body.empty()) << c.name;
    }
  }
}

TEST_F(CheckPeerTest, RedirectsOnlyTwiceAndOnlyToHttps) {
  const std::string origin = stand_in_->base_url();
  stand_in_->script(nlohmann::json::array({
      {{"path", "/r1"}, {"status", 302}, {"headers", header("Location", "/r2")}},
      {{"path", "/r2"}, {"status", 302}, {"headers", header("Location", origin + "/r3")}},
      {{"path", "/r3"}, {"status", 307}, {"headers", header("Location", "/r4")}},
      {{"path", "/r4"}, {"status", 200}, {"body", "{}"}},
      {{"path", "/plain"}, {"status", 301}, {"headers", header("Location", "http://127.0.0.1:1/")}},
  }));
  util::Result<server::FetchResult> three = server::fetch_json(*server::parse_url(origin + "/r1"));
  ASSERT_TRUE(three) << three.failure();
  EXPECT_EQ(three.value().status, 307);
  util::Result<server::FetchResult> two = server::fetch_json(*server::parse_url(origin + "/r2"));
  ASSERT_TRUE(two) << two.failure();
  EXPECT_EQ(two.value().status, 200);
  util::Result<server::FetchResult> plain = server::fetch_json(*server::parse_url(origin + "/plain"));
  ASSERT_TRUE(plain) << plain.failure();
  EXPECT_EQ(plain.value().status, 301);
}

TEST_F(CheckPeerTest, UntrustedCertificateAndClosedPort) {
  const fs::path dir = fs::temp_directory_path() / ("quelmar-s-server-" + std::to_string(::getpid()));
  ASSERT_TRUE(test_support::make_certificate(dir, "IP:127.0.0.1"));
  {
    test_support::TlsServer self_signed(dir);
    ASSERT_TRUE(self_signed.listening());
    EXPECT_EQ(server::check_server(*server::parse_url(self_signed.base_url() + "/")), CheckOutcome::certificate);
  }
  fs::remove_all(dir);

  const server::Url closed = *server::parse_url("https://127.0.0.1:" + std::to_string(test_support::free_port()) + "/");
  EXPECT_EQ(server::check_server(closed), CheckOutcome::unreachable);
}

}  // namespace
