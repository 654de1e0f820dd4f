// IMAP sign-in against Dovecot started by the test (implicit TLS and
// STARTTLS listeners, passwd-file users), and scripted peers for what
// Dovecot cannot do: a refused STARTTLS, a connection closed at once, a long
// NO, an XOAUTH2 refusal that waits for an empty answer.
#include "providers/imap/session.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <iostream>
#include <filesystem>
#include <memory>
#include <mutex>

#include "tests/support/dovecot.hpp"
#include "tests/support/scripted_peer.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/tls_server.hpp"

namespace {

using providers::imap::SignInFailure;
using providers::net::Security;
using test_support::ScriptedPeer;

// Holds a quote, a backslash and a blank, so LOGIN can carry it only as a quoted string with both
// special characters escaped; an unescaped quote would end the string after "ge".
constexpr const char* password = "ge\"he\\im pw";

// GoogleTest takes ownership of the environment and runs its set-up before the first suite, so
// ca->signer() belongs in suite set-up or test bodies, not in another static initialiser. The cast
// is needed because AddGlobalTestEnvironment returns the base type.
test_support::TestCa* const ca = static_cast<test_support::TestCa*>(
    ::testing::AddGlobalTestEnvironment(new test_support::TestCa("quelmar-imap-ca")));

// One Dovecot serves the whole suite, while GoogleTest builds a new fixture object for each test;
// hence the static pointer. Tests that need a server without a history of refusals start their
// own.
class ImapPeer : public ::testing::Test {
 protected:
  // A server that fails to start is not reported here. SetUp() checks it before each test and
  // prints the log.
  static void SetUpTestSuite() {
    test_support::DovecotOptions options;
    options.users = {{"anna@example.org", password}};
    options.tls_required = true;
    options.signer = ca->signer();
    dovecot_ = new test_support::Dovecot(std::move(options));
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }
  // A fatal failure in SetUp() makes GoogleTest skip the test body, so the bodies may use dovecot_
  // without checking it again.
  void SetUp() override { ASSERT_TRUE(dovecot_->running()) << dovecot_->log(); }
  void TearDown() override {
    if (HasFailure()) std::cerr << dovecot_->log();
  }

  // Builds a sign-in that should succeed unless the caller changes something. It reads dovecot_,
  // so it can be called only between suite set-up and tear-down.
  static providers::imap::ImapLogin login(Security security, std::string user = "anna@example.org",
                                          std::string secret = password) {
    providers::imap::ImapLogin l;
    l.host = "127.0.0.1";
    l.security = security;
    // The port follows the security mode: implicit TLS goes to the TLS listener, STARTTLS to the
    // plain one. A test that wants a mismatch or another server overwrites the port afterwards.
    l.port = static_cast<std::uint16_t>(security == Security::tls ? dovecot_->tls_port() : dovecot_->plain_port());
    l.login = std::move(user);
    l.password = std::move(secret);
    l.limits.io = std::chrono::seconds(5);
    return l;
  }

  static test_support::Dovecot* dovecot_;
};
test_support::Dovecot* ImapPeer::dovecot_ = nullptr;

// Dovecot slows down every sign-in from an address after refusals there, so
// each listener gets a Dovecot of its own, and the refusals come last.
TEST_F(ImapPeer, PasswordSignInByTableOnBothListeners) {
  // Rows with ok set skip the failure checks, so their text stays empty. For the others, text must
  // occur somewhere in the failure text.
  struct Case {
    const char* name;
    std::string user;
    std::string secret;
    bool ok;
    const char* text;  // part of the failure text
  };
  // The two rows with a line break expect a German text about the break instead of a server code,
  // yet still count as refused. The rows that Dovecot itself turns down stand last, since each one
  // slows down the sign-ins after it.
  const Case cases[] = {
      {"password with quote, backslash and blank", "anna@example.org", password, true, ""},
      {"line feed in the password", "anna@example.org", "ge\nheim", false, "Zeilenumbruch"},
      {"carriage return in the user", "anna\r@example.org", password, false, "Zeilenumbruch"},
      {"wrong password", "anna@example.org", "falsch", false, "[AUTHENTICATIONFAILED] Authentication failed."},
      {"unknown user", "bert@example.org", password, false, "[AUTHENTICATIONFAILED] Authentication failed."},
  };
  for (const Security security : {Security::tls, Security::starttls}) {
    // Rebuilt in each pass because the options are moved into the server below.
    test_support::DovecotOptions options;
    options.users = {{"anna@example.org", password}};
    options.tls_required = true;
    options.signer = ca->signer();
    test_support::Dovecot own(std::move(options));
    ASSERT_TRUE(own.running()) << own.log();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " over " + std::string(providers::net::security_text(security)));
      providers::imap::ImapLogin l = login(security, c.user, c.secret);
      // login() filled in the port of the suite's shared server; without this line the sign-ins
      // would go there and its delays would add up across both passes.
      l.port = static_cast<std::uint16_t>(security == Security::tls ? own.tls_port() : own.plain_port());
      // Replaces the 5 seconds from login(). Dovecot's delay after refusals must fit inside the
      // limit, or a refused password would come back as a connection failure.
      l.limits.io = std::chrono::seconds(20);
      providers::imap::ImapSignIn signed_in = providers::imap::connect_imap(l);
      EXPECT_EQ(signed_in.session.has_value(), c.ok) << signed_in.text;
      // A successful row ends here: kind and text describe failures and are not checked for it.
      if (c.ok) {
        signed_in.session->logout();
        continue;
      }
      EXPECT_EQ(signed_in.kind, SignInFailure::refused);
      EXPECT_NE(signed_in.text.find(c.text), std::string::npos) << signed_in.text;
      // The rejected password must not show up in the text a user or a log gets to see. The check
      // bites in the "wrong password" row, the one that sends "falsch".
      EXPECT_EQ(signed_in.text.find("falsch"), std::string::npos);
    }
    // The fixture's TearDown() prints the shared server's log, which knows nothing of this one, so
    // it is printed before own is destroyed.
    if (HasFailure()) std::cerr << own.log();
  }
}

TEST_F(ImapPeer, SignedInSessionAnswersCommands) {
  providers::imap::ImapSignIn signed_in = providers::imap::connect_imap(login(Security::starttls));
  ASSERT_TRUE(signed_in.session) << signed_in.text;
  std::vector<providers::imap::Response> untagged;
  // There are two layers of success: ok() says that a tagged answer arrived, and the status inside
  // says what the server decided. The untagged lines sent before it, such as the message count,
  // are collected in the vector.
  auto selected = signed_in.session->command("SELECT INBOX", &untagged);
  ASSERT_TRUE(selected.ok()) << selected.failure();
  EXPECT_EQ(selected.value().status, providers::imap::Status::ok);
  EXPECT_FALSE(untagged.empty());
  signed_in.session->logout();
}

TEST_F(ImapPeer, WrongSecurityForThePortIsAConnectionFailure) {
  // Implicit TLS against the plain listener: the greeting is no handshake.
  providers::imap::ImapLogin tls_on_plain = login(Security::tls);
  // login() chose the TLS port to match Security::tls; this swaps it to create the mismatch.
  tls_on_plain.port = static_cast<std::uint16_t>(dovecot_->plain_port());
  providers::imap::ImapSignIn first = providers::imap::connect_imap(tls_on_plain);
  EXPECT_FALSE(first.session);
  EXPECT_EQ(first.kind, SignInFailure::connection);
  // rfind with start 0 can match only at the beginning, so this tests for the prefix "TLS: ".
  EXPECT_EQ(first.text.rfind("TLS: ", 0), 0u) << first.text;

  // Plain text against the TLS listener: no greeting before the time limit.
  providers::imap::ImapLogin plain_on_tls = login(Security::starttls);
  plain_on_tls.port = static_cast<std::uint16_t>(dovecot_->tls_port());
  // Both sides wait here, the server for a TLS handshake and the client for a greeting, so the
  // time limit is what ends the attempt. Half a second keeps the test short.
  plain_on_tls.limits.io = std::chrono::milliseconds(500);
  providers::imap::ImapSignIn second = providers::imap::connect_imap(plain_on_tls);
  EXPECT_FALSE(second.session);
  EXPECT_EQ(second.kind, SignInFailure::connection);
}

// --- scripted peers -----------------------------------------------------------

providers::imap::ImapLogin scripted(int port, std::optional<std::string> token = std::nullopt) {
  // With a token the sign-in uses XOAUTH2, without one it sends LOGIN with the password; the tests
  // below rely on both paths.
  providers::imap::ImapLogin l;
  l.host = "127.0.0.1";
  l.port = static_cast<std::uint16_t>(port);
  l.security = Security::starttls;  // the scripts speak plain text; STARTTLS is their first test
  l.login = "anna@example.org";
  l.password = "geheim";
  l.token = std::move(token);
  l.limits.io = std::chrono::seconds(5);
  return l;
}

TEST(ImapScripted, ClosedRightAfterAcceptGivesNoGreeting) {
  // The script returns without writing, which closes the connection before any greeting.
  ScriptedPeer peer([](int) {});
  const providers::imap::ImapSignIn outcome = providers::imap::connect_imap(scripted(peer.port()));
  EXPECT_EQ(outcome.kind, SignInFailure::connection);
  EXPECT_EQ(outcome.text, "keine Begruessung");
}

TEST(ImapScripted, RefusedStartTlsNeverSendsThePassword) {
  // The script runs on the peer's own thread, so received is touched only under this lock, here
  // and in the test body.
  std::mutex lock;
  std::vector<std::string> received;
  ScriptedPeer peer([&](int fd) {
    ScriptedPeer::send_text(fd, "* OK ready\r\n");
    const std::string line = ScriptedPeer::read_line(fd);
    // The answer has to carry the client's own tag. For a line such as "X1 STARTTLS" the part
    // before the first blank is "X1", which gives "X1 BAD [x] STARTTLS not here".
    ScriptedPeer::send_text(fd, line.substr(0, line.find(' ')) + " BAD [x] STARTTLS not here\r\n");
    // Whatever comes next is recorded (there should be nothing).
    for (std::string more = ScriptedPeer::read_line(fd); !more.empty(); more = ScriptedPeer::read_line(fd)) {
      const std::lock_guard<std::mutex> guard(lock);
      received.push_back(more);
    }
    const std::lock_guard<std::mutex> guard(lock);
    // The STARTTLS line goes in last, after the loop has read up to the end of the connection. A
    // single entry therefore means that the client sent nothing after the refusal.
    received.insert(received.begin(), line);
  });
  const providers::imap::ImapSignIn outcome = providers::imap::connect_imap(scripted(peer.port()));
  EXPECT_EQ(outcome.kind, SignInFailure::connection);
  EXPECT_EQ(outcome.text, "[x] STARTTLS not here");
  // The session is gone with the outcome; the peer has seen all there is.
  for (int i = 0; i < 250; ++i) {
    {
      // Polls up to 250 times with 20 ms between, 5 seconds in all, and takes the lock only
      // briefly each time so that the script can get in to record.
      const std::lock_guard<std::mutex> guard(lock);
      if (!received.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(received.size(), 1u);
  // Drops the tag, whose form is the client's own business, and compares the bare command.
  EXPECT_EQ(received[0].substr(received[0].find(' ') + 1), "STARTTLS");
}

// A plain session past its greeting: the scripted peers speak no TLS, so
// the sign-in step is driven on its own.
providers::imap::ImapSignIn sign_in_plain(int port, std::optional<std::string> token,
                                          providers::net::Limits limits = {}) {
  // Security::starttls yields a stream that starts in plain text. Nothing here upgrades it, which
  // is what lets a script without TLS take part.
  auto stream = providers::net::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(port), Security::starttls, limits);
  if (!stream) return {std::nullopt, SignInFailure::connection, stream.failure()};
  providers::imap::ImapSession session(std::move(stream).value());
  // The greeting has to be read first; otherwise the sign-in would meet it where it expects the
  // answer to its own command.
  if (auto greeting = session.read_response(); !greeting) {
    return {std::nullopt, SignInFailure::connection, greeting.failure()};
  }
  // The session moves into the sign-in and comes back inside the result if it succeeds. The host
  // and port in the login play no part in connecting here, as the stream is already open.
  return providers::imap::sign_in_imap(std::move(session), scripted(port, std::move(token)));
}

TEST(ImapScripted, XOAuth2SendsTheTokenAndAnswersARefusalWithAnEmptyLine) {
  struct Case {
    const char* name;
    // Adds the extra round of a refusal: a second continuation, the client's empty line, and then
    // the tagged NO.
    bool refuse;
  };
  for (const Case c : {Case{"accepted", false}, Case{"refused", true}}) {
    SCOPED_TRACE(c.name);
    std::mutex lock;
    std::vector<std::string> lines;
    ScriptedPeer peer([&](int fd) {
      ScriptedPeer::send_text(fd, "* OK ready\r\n");
      const std::string command = ScriptedPeer::read_line(fd);
      const std::string tag = command.substr(0, command.find(' '));
      // The client holds its credentials back until this continuation, so the command and the
      // credentials arrive as two lines.
      ScriptedPeer::send_text(fd, "+ \r\n");
      const std::string credentials = ScriptedPeer::read_line(fd);
      std::string answer;
      if (c.refuse) {
        // In XOAUTH2 a refusal first comes as a continuation with the error in it. The server
        // sends its tagged NO only once the client has answered, so a client that stays quiet here
        // would hang until its time limit.
        ScriptedPeer::send_text(fd, "+ eyJzdGF0dXMiOiI0MDAifQ==\r\n");
        answer = ScriptedPeer::read_line(fd);
      }
      {
        // Recorded before the last answer: the client returns as soon as it has it.
        const std::lock_guard<std::mutex> guard(lock);
        // In the accepted case nothing is read into answer, so it stays empty and the check of the
        // third entry holds for both cases.
        lines = {command.substr(command.find(' ') + 1), credentials, answer};
      }
      ScriptedPeer::send_text(
          fd, c.refuse ? tag + " NO [AUTHENTICATIONFAILED] token expired\r\n" : tag + " OK signed in\r\n");
    });
    providers::imap::ImapSignIn outcome = sign_in_plain(peer.port(), "tok-1");
    const std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "AUTHENTICATE XOAUTH2");
    // The literal is split after \x01 on purpose: a hex escape swallows all hex digits that
    // follow, so "\x01auth" in one piece would begin with the single character \x1a.
    EXPECT_EQ(test_support::base64_decode(lines[1]),
              "user=anna@example.org\x01"
              "auth=Bearer tok-1\x01\x01");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(outcome.session.has_value(), !c.refuse) << outcome.text;
    if (c.refuse) {
      EXPECT_EQ(outcome.kind, SignInFailure::refused);
      EXPECT_EQ(outcome.text, "[AUTHENTICATIONFAILED] token expired");
    }
  }
}

TEST(ImapScripted, LongRefusalCutTo160CharactersAndNeverEchoesThePassword) {
  ScriptedPeer peer([](int fd) {
    ScriptedPeer::send_text(fd, "* OK ready\r\n");
    const std::string command = ScriptedPeer::read_line(fd);
    // Sends 200 characters after NO, 40 more than the failure text may keep.
    ScriptedPeer::send_text(fd, command.substr(0, command.find(' ')) + " NO " + std::string(200, 'n') + "\r\n");
  });
  const providers::imap::ImapSignIn outcome = sign_in_plain(peer.port(), std::nullopt);
  EXPECT_EQ(outcome.kind, SignInFailure::refused);
  // Comparing the whole text also shows that nothing of the LOGIN command, and so no password, was
  // added to it.
  EXPECT_EQ(outcome.text, std::string(160, 'n'));
}

// Only the server's NO or BAD refuses a sign-in: a connection that ends or
// stays silent during LOGIN says nothing about the password.
TEST(ImapScripted, ConnectionFailingDuringTheSignInIsNoRefusal) {
  struct Case {
    const char* name;
    bool silent;  // holds the connection open without an answer
    const char* text;
  };
  for (const Case c : {Case{"ended", false, "Verbindung beendet"}, Case{"silent", true, "Zeitueberschreitung"}}) {
    SCOPED_TRACE(c.name);
    // One peer serves both passes of the inner loop, running the script anew for each connection.
    // In the "ended" case it returns right after the client's first command, which closes the
    // connection in the middle of the sign-in.
    ScriptedPeer peer([&](int fd) {
      ScriptedPeer::send_text(fd, "* OK ready\r\n");
      ScriptedPeer::read_line(fd);
      if (c.silent) ScriptedPeer::read_line(fd);  // until the client gives up and closes
    });
    providers::net::Limits limits;
    // The silent case runs into this limit once with LOGIN and once with XOAUTH2, so it costs
    // about 0.6 seconds in all.
    limits.io = std::chrono::milliseconds(300);
    // The first command is LOGIN or AUTHENTICATE, but a lost connection must read the same for
    // both.
    for (const bool oauth : {false, true}) {
      const providers::imap::ImapSignIn outcome =
          sign_in_plain(peer.port(), oauth ? std::optional<std::string>("tok") : std::nullopt, limits);
      EXPECT_FALSE(outcome.session.has_value());
      EXPECT_EQ(outcome.kind, SignInFailure::connection) << oauth;
      EXPECT_EQ(outcome.text, c.text);
    }
  }
}

}  // namespace
