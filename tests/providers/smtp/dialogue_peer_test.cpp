// SMTP sign-in and sending against Debian's aiosmtpd (implicit TLS and
// STARTTLS, PLAIN and XOAUTH2, a refused recipient), and scripted peers for
// a closed connection, an unreadable reply, refusals in odd places and a
// connection lost after the end of the data.
#include "providers/smtp/client.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "tests/support/scripted_peer.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/tls_server.hpp"

namespace {

using providers::net::Security;
using test_support::ScriptedPeer;
namespace fs = std::filesystem;

// Makes the certificates shared by the tests below, once for the whole run. The peers are given
// the paths under dir, so these are usable only from SetUp to TearDown, not while static objects
// are built.
class TestCa : public ::testing::Environment {
 public:
  // The authority comes first because its key signs the peer's certificate. "untrusted" is made
  // without that signer, so it does not lead back to the authority. SSL_CERT_FILE then names the
  // authority as the trusted root, and has to be set before the first TLS connection of the
  // process.
  void SetUp() override {
    dir = test_support::make_temp_dir("quelmar-smtp");
    ASSERT_TRUE(test_support::make_certificate(dir / "ca", "DNS:quelmar-test-ca"));
    ASSERT_TRUE(test_support::make_certificate(dir / "peer", "IP:127.0.0.1,DNS:localhost",
                                               test_support::Signer{dir / "ca" / "cert.pem", dir / "ca" / "key.pem"}));
    ASSERT_TRUE(test_support::make_certificate(dir / "untrusted", "IP:127.0.0.1"));
    ::setenv("SSL_CERT_FILE", (dir / "ca" / "cert.pem").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};
// Registered while static objects are initialized, hence before the tests run. GoogleTest owns the
// object and deletes it; this pointer only gives the tests access to dir.
TestCa* const ca = static_cast<TestCa*>(::testing::AddGlobalTestEnvironment(new TestCa));

providers::smtp::SmtpLogin login(int port, Security security, std::string user, std::string password,
                                 std::optional<std::string> token = std::nullopt) {
  providers::smtp::SmtpLogin l;
  l.host = "127.0.0.1";
  l.port = static_cast<std::uint16_t>(port);
  l.security = security;
  l.user = std::move(user);
  l.password = std::move(password);
  l.token = std::move(token);
  // Bounds the wait for a silent peer, so that a broken dialogue fails the test instead of hanging
  // it.
  l.limits.io = std::chrono::seconds(10);
  return l;
}

// One peer serves both listeners, and four rows over two kinds of security make eight sign-ins.
// The same outcome is expected over each.
TEST(SmtpPeer, SignInByTableOnBothListeners) {
  // The password has blanks at both ends and a colon inside: trimming it or splitting it at the
  // colon would turn the first row into a refusal.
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
      SCOPED_TRACE(std::string(c.name) + " over " + std::string(providers::net::security_text(security)));
      auto outcome = providers::smtp::smtp_sign_in(login(port, security, "anna@example.org", c.password, c.token));
      if (c.failure.empty()) {
        EXPECT_TRUE(outcome.ok()) << outcome.failure();
      } else {
        ASSERT_FALSE(outcome.ok());
        // Only the beginning is compared: the code shows a refusal by the server, and the words
        // after it are the server's own.
        EXPECT_EQ(outcome.failure().rfind(c.failure, 0), 0u) << outcome.failure();
      }
    }
  }
}

// The peer ends on SIGTERM also when the signal comes while its main thread
// wakes from the wait for its end (here: many signals in a row); handling it
// there once deadlocked the peer, and the test's end waited for it forever.
TEST(SmtpPeer, EndsOnSigtermWhateverMomentItComes) {
  // The moment to hit is short, so one peer would prove little; each round starts a new one and
  // signals it from the start.
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    test_support::SmtpPeer peer(ca->dir / "peer", {{"a", "b"}});
    ASSERT_TRUE(peer.running());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    // The body is empty because the condition sends the signal. It ends after 20 ms, or earlier
    // once kill fails.
    while (std::chrono::steady_clock::now() < until && ::kill(peer.pid(), SIGTERM) == 0) {
    }
    EXPECT_TRUE(peer.stop(std::chrono::seconds(5)));
  }
}

// The certificate does not lead to the test's authority, so TLS fails before the password can be
// judged. The prefix "TLS: " keeps this apart from a refused sign-in, whose text starts with the
// reply code.
TEST(SmtpPeer, UntrustedCertificateIsAFailureToReach) {
  test_support::SmtpPeer peer(ca->dir / "untrusted", {{"a", "b"}});
  ASSERT_TRUE(peer.running());
  auto outcome = providers::smtp::smtp_sign_in(login(peer.tls_port(), Security::tls, "a", "b"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure().rfind("TLS: ", 0), 0u) << outcome.failure();
}

// STARTTLS begins in plain text, which lets a script without any TLS play the server up to the
// point of failure.
TEST(SmtpScripted, FailuresByTable) {
  struct Case {
    const char* name;
    std::function<void(int)> script;
    std::string failure;
  };
  // A refusal is the code, a blank and the reply text without its last line break, cut to 200
  // characters. In the EHLO row "554-no", the line break and "554 " take 12, which leaves 188 of
  // the 250 x.
  const Case cases[] = {
      {"closed after accept", [](int) {}, "Verbindung beendet"},
      {"unreadable greeting", [](int fd) { ScriptedPeer::send_text(fd, "hello there\r\n"); },
       "unverstaendliche Antwort"},
      {"EHLO refused",
       [](int fd) {
         ScriptedPeer::send_text(fd, "220 hi\r\n");
         ScriptedPeer::read_line(fd);
         ScriptedPeer::send_text(fd, "554-no\r\n554 " + std::string(250, 'x') + "\r\n");
       },
       "554 554-no\r\n554 " + std::string(188, 'x')},
      {"STARTTLS refused",
       [](int fd) {
         // The server speaks first in SMTP. The EHLO answer below offers no STARTTLS, and the
         // expected 454 shows that the client asks for it all the same.
         ScriptedPeer::send_text(fd, "220 hi\r\n");
         ScriptedPeer::read_line(fd);
         ScriptedPeer::send_text(fd, "250 ok\r\n");
         ScriptedPeer::read_line(fd);
         ScriptedPeer::send_text(fd, "454 TLS not available\r\n");
         ScriptedPeer::read_line(fd);
       },
       "454 454 TLS not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    auto outcome = providers::smtp::smtp_sign_in(login(peer.port(), Security::starttls, "a", "b"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure(), c.failure);
  }
}

TEST(SmtpPeer, SendsOnBothListeners) {
  test_support::SmtpPeerOptions options;
  // The peer answers this recipient with a 550 and accepts the others, so one peer serves both the
  // successful and the refused sendings.
  options.refuse = "weg@example.org";
  test_support::SmtpPeer peer(ca->dir / "peer", {{"anna@example.org", "geheim"}}, {{"anna@example.org", "tok-1"}},
                              options);
  ASSERT_TRUE(peer.running());
  // Bare LF, a line of one dot, a dot starting a line, no final line break.
  const std::string message = "From: anna@example.org\nTo: b@example.org\nSubject: Punkt\n\n.\n.Zeile\nEnde";
  // Line ends have become CR LF and the last line has gained one. The dots are as in the message,
  // since the peer removes the one the client puts before a line that starts with a dot.
  const std::string received =
      "From: anna@example.org\r\nTo: b@example.org\r\nSubject: Punkt\r\n\r\n.\r\n.Zeile\r\nEnde\r\n";

  auto by_password =
      providers::smtp::smtp_send(login(peer.starttls_port(), Security::starttls, "anna@example.org", "geheim"),
                                 {"anna@example.org", {"b@example.org", "c@example.org"}, message});
  ASSERT_TRUE(by_password.ok()) << by_password.failure();
  auto by_token = providers::smtp::smtp_send(login(peer.tls_port(), Security::tls, "anna@example.org", "", "tok-1"),
                                             {"anna@example.org", {"c@example.org"}, message});
  ASSERT_TRUE(by_token.ok()) << by_token.failure();
  auto deliveries = peer.deliveries();
  // Stops here on a wrong count, as the lines below index both entries. Two recipients of one
  // sending make one delivery, not two.
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].mail_from, "anna@example.org");
  EXPECT_EQ(deliveries[0].rcpt_tos, (std::vector<std::string>{"b@example.org", "c@example.org"}));
  EXPECT_EQ(deliveries[0].content, received);
  EXPECT_EQ(deliveries[1].rcpt_tos, (std::vector<std::string>{"c@example.org"}));
  EXPECT_EQ(deliveries[1].content, received);

  // The first refusal ends the attempt: nothing is delivered, both codes
  // are kept.
  auto refused =
      providers::smtp::smtp_send(login(peer.tls_port(), Security::tls, "anna@example.org", "geheim"),
                                 {"anna@example.org", {"b@example.org", "weg@example.org", "c@example.org"}, message});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure(), "550 550 5.1.1 Empfaenger unbekannt");
  auto wrong_password = providers::smtp::smtp_send(login(peer.tls_port(), Security::tls, "anna@example.org", "falsch"),
                                                   {"anna@example.org", {"b@example.org"}, message});
  ASSERT_FALSE(wrong_password.ok());
  EXPECT_EQ(wrong_password.failure().rfind("535 ", 0), 0u) << wrong_password.failure();
  EXPECT_EQ(peer.deliveries().size(), 2u);
}

// What the scripted server received, line by line, until the client closed.
struct Heard {
  // Guards the lines, which the script adds while the test drives the client.
  std::mutex lock;
  std::vector<std::string> lines;
  void add(std::string line) {
    const std::lock_guard<std::mutex> guard(lock);
    lines.push_back(std::move(line));
  }
  // Compares whole lines, so "DATA" is found only as a command by itself, not as a part of another
  // line.
  bool contains(const std::string& line) {
    const std::lock_guard<std::mutex> guard(lock);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// A plain server that greets and then answers the commands from the table;
// every other command gets 250, DATA 354, the end of the data 250.
std::function<void(int)> sending_script(Heard& heard, std::map<std::string, std::string> answers,
                                        bool drop_after_data) {
  // The list is captured by reference and must outlive the peer that runs the script; the answers
  // move into the function, so the caller's map may go.
  return [&heard, answers = std::move(answers), drop_after_data](int fd) {
    ScriptedPeer::send_text(fd, "220 hi\r\n");
    bool in_data = false;
    while (true) {
      const std::string line = ScriptedPeer::read_line(fd);
      // Between commands an empty line means that the client has closed. Within the data it is the
      // ordinary line between headers and body, so it must not end the script there.
      if (line.empty() && !in_data) return;
      heard.add(line);
      if (in_data) {
        // Lines of the message get no reply; only the single dot that ends them does.
        if (line != ".") continue;
        in_data = false;
        // Leaves only after the final dot has been read: the client has sent the whole message and
        // lacks nothing but the answer.
        if (drop_after_data) return;
        // The key "." stands for the end of the data, which has no command word of its own.
        const auto found = answers.find(".");
        ScriptedPeer::send_text(fd, found != answers.end() ? found->second : "250 queued\r\n");
        continue;
      }
      // Cuts at the first blank or colon, so "MAIL FROM:<a@b>" gives MAIL. A line with neither,
      // such as DATA, stays whole.
      const std::string verb = line.substr(0, line.find_first_of(" :"));
      const auto found = answers.find(verb);
      if (found != answers.end()) {
        ScriptedPeer::send_text(fd, found->second);
        // Only a 354 switches to reading a message. After a table answer like 554 to DATA, the
        // next line is again read as a command.
        if (found->second.starts_with("354")) in_data = true;
        continue;
      }
      if (verb == "DATA") {
        ScriptedPeer::send_text(fd, "354 go\r\n");
        in_data = true;
      } else {
        ScriptedPeer::send_text(fd, "250 ok\r\n");
      }
    }
  };
}

TEST(SmtpScripted, SendingByTable) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> answers;
    bool drop_after_data = false;
    std::vector<std::string> recipients = {"b@example.org"};
    std::string failure;     // empty: sent
    std::string never_sent;  // a line the server must not have received
  };
  const Case cases[] = {
      {"accepted", {{"MAIL", "250-ok\r\n250 weiter\r\n"}}, false, {"b@example.org"}, "", ""},
      {"sender refused",
       {{"MAIL", "553 nicht erlaubt\r\n"}},
       false,
       {"b@example.org"},
       "553 553 nicht erlaubt",
       "DATA"},
      {"recipient refused over two lines",
       {{"RCPT", "550-5.1.1 unbekannt\r\n550 5.1.1 wirklich\r\n"}},
       false,
       {"b@example.org"},
       "550 550-5.1.1 unbekannt\r\n550 5.1.1 wirklich",
       "DATA"},
      {"DATA refused", {{"DATA", "554 kein Versand\r\n"}}, false, {"b@example.org"}, "554 554 kein Versand", ""},
      {"end of data refused",
       {{".", "552 zu gross " + std::string(300, 'x') + "\r\n"}},
       false,
       {"b@example.org"},
       "552 552 zu gross " + std::string(187, 'x'),
       ""},
      // The server may have taken the mail.
      {"connection lost after the final dot",
       {},
       true,
       {"b@example.org"},
       std::string(providers::smtp::answer_lost_after_data),
       ""},
      {"unreadable reply to the final dot",
       {{".", "ok\r\n"}},
       false,
       {"b@example.org"},
       std::string(providers::smtp::answer_lost_after_data),
       ""},
      {"recipient with a blank",
       {},
       false,
       {"b@example.org", "x y@example.org"},
       "ungueltige Adresse",
       "RCPT TO:<x y@example.org>"},
      {"recipient with a line break", {}, false, {"b@example.org\r\nDATA"}, "ungueltige Adresse", "DATA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the block, so that it outlives the peer whose script writes to it and can
    // still be searched afterwards.
    Heard heard;
    {
      ScriptedPeer peer(sending_script(heard, c.answers, c.drop_after_data));
      // The sending steps over the plain connection, after the greeting.
      auto stream =
          providers::net::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(peer.port()), Security::starttls);
      ASSERT_TRUE(stream.ok()) << stream.failure();
      // Takes over the connection. Being declared after the peer, it is destroyed before it, and
      // the closed connection lets the script's loop end.
      providers::smtp::SmtpDialogue dialogue(std::move(stream).value());
      // The greeting has to be taken off first; otherwise the transfer would read the 220 as the
      // answer to MAIL and every later reply would be one step behind.
      ASSERT_TRUE(dialogue.read_reply().ok());
      auto outcome =
          providers::smtp::smtp_transfer(dialogue, {"anna@example.org", c.recipients, "Subject: x\r\n\r\nHallo\r\n"});
      if (c.failure.empty()) {
        EXPECT_TRUE(outcome.ok()) << outcome.failure();
      } else {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure(), c.failure);
      }
    }
    // Looked at only after the block, when client and peer are gone and no line can be added any
    // more.
    if (!c.never_sent.empty()) {
      EXPECT_FALSE(heard.contains(c.never_sent));
    }
  }
}

}  // namespace
