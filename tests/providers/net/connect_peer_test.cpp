// Connections by table: trusted, untrusted, another name, an IP literal, a
// refused port, a host name whose first address refuses, a deadline hit,
// names that are no names.
#include "providers/net/stream.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "tests/support/store_fixture.hpp"
#include "tests/support/tls_server.hpp"

namespace {

using providers::net::Security;
namespace fs = std::filesystem;

// The test CA is trusted through SSL_CERT_FILE before the first TLS
// connection of the process builds the client configuration.
class TestCa : public ::testing::Environment {
 public:
  // The order matters: the CA's files must exist before `ca` can sign with them. A failed ASSERT
  // returns at once, so SSL_CERT_FILE is set only when every certificate was made.
  void SetUp() override {
    dir = test_support::make_temp_dir("quelmar-extnet");
    ASSERT_TRUE(test_support::make_certificate(dir / "ca", "DNS:quelmar-test-ca"));
    const test_support::Signer ca{dir / "ca" / "cert.pem", dir / "ca" / "key.pem"};
    ASSERT_TRUE(test_support::make_certificate(dir / "trusted", "IP:127.0.0.1,DNS:localhost", ca));
    // Signed by the same CA as `trusted`, so the name is the one thing that can fail.
    ASSERT_TRUE(test_support::make_certificate(dir / "other", "DNS:other.example", ca));
    // Carries the names of `trusted` but is made without the CA as signer, so here the trust chain
    // is what fails.
    ASSERT_TRUE(test_support::make_certificate(dir / "untrusted", "IP:127.0.0.1,DNS:localhost"));
    ::setenv("SSL_CERT_FILE", (dir / "ca" / "cert.pem").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};
// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// object; the pointer is kept only so that tests can read `dir`, which is empty until SetUp has
// run.
TestCa* const ca = static_cast<TestCa*>(::testing::AddGlobalTestEnvironment(new TestCa));

// With position 0, rfind can match only at the very start, so it never searches the rest of the
// text.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

TEST(Connect, TlsByTable) {
  test_support::TlsServer trusted(ca->dir / "trusted");
  test_support::TlsServer other(ca->dir / "other");
  test_support::TlsServer untrusted(ca->dir / "untrusted");
  ASSERT_TRUE(trusted.listening() && other.listening() && untrusted.listening());
  struct Case {
    const char* name;
    std::string host;
    int port;
    std::string failure;  // empty: connected; else the text's beginning
  };
  // Both accepted rows use one server, whose certificate names the IP address as well as
  // localhost. The two refused rows are compared by prefix only, because the text after "TLS: "
  // comes from the failed check.
  const Case cases[] = {
      {"trusted, IP literal", "127.0.0.1", trusted.port(), ""},
      {"trusted, DNS name", "localhost", trusted.port(), ""},
      {"certificate for another name", "127.0.0.1", other.port(), "TLS: "},
      {"certificate nobody trusts", "127.0.0.1", untrusted.port(), "TLS: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = providers::net::connect_tcp(c.host, static_cast<std::uint16_t>(c.port), Security::tls);
    if (c.failure.empty()) {
      ASSERT_TRUE(stream.ok()) << stream.failure();
      EXPECT_TRUE(stream.value().tls());
      // A finished handshake alone would not show that data flows, so a request goes out and its
      // answer is read back through the same stream.
      ASSERT_TRUE(stream.value().write_all("GET / HTTP/1.0\r\n\r\n").ok());
      std::uint8_t buffer[64];
      auto got = stream.value().read_some(buffer);
      ASSERT_TRUE(got.ok()) << got.failure();
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "HTTP/1.0");
    } else {
      ASSERT_FALSE(stream.ok());
      EXPECT_TRUE(starts_with(stream.failure(), c.failure)) << stream.failure();
    }
  }
}

// connect_tls takes the stream by move, so each attempt uses up one connection. That is why two
// plain streams are opened: one for the refused name and one for the real upgrade.
TEST(Connect, StartTlsGivesPlainStreamToUpgrade) {
  test_support::TlsServer trusted(ca->dir / "trusted");
  ASSERT_TRUE(trusted.listening());
  auto plain = providers::net::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(trusted.port()), Security::starttls);
  ASSERT_TRUE(plain.ok()) << plain.failure();
  EXPECT_FALSE(plain.value().tls());
  auto not_a_name =
      providers::net::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(trusted.port()), Security::starttls);
  ASSERT_TRUE(not_a_name.ok());
  // The space and the exclamation mark cannot stand in a DNS name, and the failure comes without
  // the "TLS: " prefix that certificate failures carry.
  auto refused = providers::net::connect_tls(std::move(not_a_name).value(), "bad host!");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure(), "invalid dns name");
  auto upgraded = providers::net::connect_tls(std::move(plain).value(), "127.0.0.1");
  ASSERT_TRUE(upgraded.ok()) << upgraded.failure();
  EXPECT_TRUE(upgraded.value().tls());
}

// With starttls no handshake follows the TCP connect, so the text can only come from the connect
// itself.
TEST(Connect, RefusedPortGivesTheSystemsText) {
  const int port = test_support::free_port();
  auto stream = providers::net::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(port), Security::starttls);
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.failure(), "Connection refused");
}

TEST(Connect, HostWhoseFirstAddressRefusesConnectsThroughTheNext) {
  // "localhost" names ::1 and 127.0.0.1; only 127.0.0.1 listens here.
  test_support::TlsServer trusted(ca->dir / "trusted");
  ASSERT_TRUE(trusted.listening());
  auto stream = providers::net::connect_tcp("localhost", static_cast<std::uint16_t>(trusted.port()), Security::tls);
  EXPECT_TRUE(stream.ok()) << stream.failure();
}

// The top-level domain `.invalid` is reserved and never resolves. Resolvers word the failure
// differently, so only its presence is checked.
TEST(Connect, UnknownNameIsTheResolversText) {
  auto stream = providers::net::connect_tcp("nowhere.invalid", 993, Security::tls);
  ASSERT_FALSE(stream.ok());
  EXPECT_FALSE(stream.failure().empty());
}

TEST(Connect, SilentPeerHitsTheDeadline) {
  // A listener whose accept queue is full drops further connection requests
  // without an answer, as a host behind a dropping firewall does.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one at bind; getsockname below writes it back
  // into `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a connect that finds the queue full would otherwise hang the test
    // here.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  providers::net::Limits limits;
  limits.connect = std::chrono::milliseconds(700);
  const auto start = std::chrono::steady_clock::now();
  auto stream = providers::net::connect_tcp("127.0.0.1", ntohs(address.sin_port), Security::starttls, limits);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.failure(), "Zeitueberschreitung");
  // The limit is 700 ms; the lower bound leaves 50 ms of slack, and the upper bound shows that the
  // limit ended the attempt, not the system's much longer connect retries.
  EXPECT_GE(took, std::chrono::milliseconds(650));
  EXPECT_LT(took, std::chrono::seconds(5));
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST(Connect, SilentServerHitsTheReadLimit) {
  test_support::TlsServer trusted(ca->dir / "trusted");
  ASSERT_TRUE(trusted.listening());
  providers::net::Limits limits;
  // Only the io limit is shortened. The connect succeeds, then neither side speaks first, so the
  // read can end only through this limit.
  limits.io = std::chrono::milliseconds(300);
  auto stream =
      providers::net::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(trusted.port()), Security::starttls, limits);
  ASSERT_TRUE(stream.ok());
  std::uint8_t buffer[16];
  auto got = stream.value().read_some(buffer);  // s_server waits for a handshake
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.failure(), "Zeitueberschreitung");
}

// One fixed pair of address and token pins the complete response, so any change in how it is put
// together fails here.
TEST(XOAuth2, ResponseAsBothProtocolsSendIt) {
  EXPECT_EQ(providers::net::xoauth2_response("a@b", "t"), "dXNlcj1hQGIBYXV0aD1CZWFyZXIgdAEB");
}

}  // namespace
