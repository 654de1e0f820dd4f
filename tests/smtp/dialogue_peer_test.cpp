// SMTP sign-in against Debian's aiosmtpd (implicit TLS and STARTTLS, PLAIN
// and XOAUTH2), and scripted peers for a closed connection, an unreadable
// reply and a refused STARTTLS.
#include "smtp/client.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "tests/support/scripted_peer.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/tls_server.hpp"

namespace {

using extnet::Security;
using test_support::ScriptedPeer;
namespace fs = std::filesystem;

// Makes the certificates for all tests of the program and points OpenSSL's default trust at the
// test CA. This has to happen before a client loads its trusted certificates.
class TestCa : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = test_support::make_temp_dir("quelmar-smtp");
    ASSERT_TRUE(test_support::make_certificate(dir / "ca", "DNS:quelmar-test-ca"));
    ASSERT_TRUE(test_support::make_certificate(dir / "peer", "IP:127.0.0.1,DNS:localhost",
                                               test_support::Signer{dir / "ca" / "cert.pem", dir / "ca" / "key.pem"}));
    // Has no signer from the test CA, but the right address. A refusal is thus about trust, not
    // about the name.
    ASSERT_TRUE(test_support::make_certificate(dir / "untrusted", "IP:127.0.0.1"));
    ::setenv("SSL_CERT_FILE", (dir / "ca" / "cert.pem").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so this pointer must not be deleted; dir is empty until SetUp has run.
TestCa* const ca = static_cast<TestCa*>(::testing::AddGlobalTestEnvironment(new TestCa));

smtp::SmtpLogin login(int port, Security security, std::string user, std::string password,
                      std::optional<std::string> token = std::nullopt) {
  smtp::SmtpLogin l;
  l.host = "127.0.0.1";
  l.port = static_cast<std::uint16_t>(port);
  l.security = security;
  l.user = std::move(user);
  l.password = std::move(password);
  l.token = std::move(token);
  // Bounds the wait on a peer that stays silent, so a broken dialogue ends in a failure and does
  // not hang the test.
  l.limits.io = std::chrono::seconds(10);
  return l;
}

TEST(SmtpPeer, SignInByTableOnBothListeners) {
  // The password has spaces at both ends and a colon inside, so it signs in only if it arrives
  // untrimmed and unsplit.
  test_support::SmtpPeer peer(ca->dir / "peer", {{"anna@example.org", " ge:heim "}}, {{"anna@example.org", "tok-1"}});
  ASSERT_TRUE(peer.running());
  struct Case {
    const char* name;
    std::string password;
    std::optional<std::string> token;
    std::string failure;  // empty: signed in; else the text's beginning
  };
  const Case cases[] = {
      {"password", " ge:heim ", std::nullopt, ""},
      {"wrong password", "falsch", std::nullopt, "535 "},
      {"token", "", "tok-1", ""},
      // A refused token comes as a 334 challenge first; the empty answer
      // brings the 535, a refusal, not a failure to reach the server.
      {"expired token", "", "tok-0", "535 "},
  };
  for (const Security security : {Security::tls, Security::starttls}) {
    const int port = security == Security::tls ? peer.tls_port() : peer.starttls_port();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " over " + std::string(extnet::security_text(security)));
      // Each case signs in anew, against the same running peer: four cases on two listeners, where
      // a refused sign-in must not disturb the next.
      auto outcome = smtp::smtp_sign_in(login(port, security, "anna@example.org", c.password, c.token));
      if (c.failure.empty()) {
        EXPECT_TRUE(outcome.ok()) << outcome.failure();
      } else {
        ASSERT_FALSE(outcome.ok());
        // Searching backwards from position 0 finds the text only at the very start, which makes
        // this a prefix test.
        EXPECT_EQ(outcome.failure().rfind(c.failure, 0), 0u) << outcome.failure();
      }
    }
  }
}

TEST(SmtpPeer, UntrustedCertificateIsAFailureToReach) {
  test_support::SmtpPeer peer(ca->dir / "untrusted", {{"a", "b"}});
  ASSERT_TRUE(peer.running());
  auto outcome = smtp::smtp_sign_in(login(peer.tls_port(), Security::tls, "a", "b"));
  ASSERT_FALSE(outcome.ok());
  // The text starts with the TLS prefix and not with a reply code, which keeps a failed handshake
  // apart from a refused password.
  EXPECT_EQ(outcome.failure().rfind("TLS: ", 0), 0u) << outcome.failure();
}

TEST(SmtpScripted, FailuresByTable) {
  struct Case {
    const char* name;
    // Gets the accepted socket and plays the server's side line by line. The empty script is a
    // peer that closes without a greeting.
    std::function<void(int)> script;
    std::string failure;
  };
  const Case cases[] = {
      {"closed after accept", [](int) {}, "Verbindung beendet"},
      {"unreadable greeting", [](int fd) { ScriptedPeer::send_text(fd, "hello there\r\n"); },
       "unverstaendliche Antwort"},
      {"EHLO refused",
       [](int fd) {
         ScriptedPeer::send_text(fd, "220 hi\r\n");
         ScriptedPeer::read_line(fd);
         // The failure is the code, a space and the reply text cut to 200 characters: \"554-no\",
         // CR LF and \"554 \" make 12, which leaves 188 of the 250 x.
         ScriptedPeer::send_text(fd, "554-no\r\n554 " + std::string(250, 'x') + "\r\n");
       },
       "554 554-no\r\n554 " + std::string(188, 'x')},
      {"STARTTLS refused",
       [](int fd) {
         ScriptedPeer::send_text(fd, "220 hi\r\n");
         ScriptedPeer::read_line(fd);
         // STARTTLS is not listed in this answer, yet the client is expected to ask for it and to
         // report the refusal that follows.
         ScriptedPeer::send_text(fd, "250 ok\r\n");
         ScriptedPeer::read_line(fd);
         ScriptedPeer::send_text(fd, "454 TLS not available\r\n");
         // Keeps the connection open until the client sends another line or hangs up, so the close
         // does not get ahead of the 454.
         ScriptedPeer::read_line(fd);
       },
       "454 454 TLS not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    // STARTTLS begins in plain text, which lets the scripts speak without a handshake of their
    // own.
    auto outcome = smtp::smtp_sign_in(login(peer.port(), Security::starttls, "a", "b"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure(), c.failure);
  }
}

}  // namespace
