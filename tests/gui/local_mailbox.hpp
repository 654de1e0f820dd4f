#pragma once
// A mailbox at another provider for device-only mode in the real program:
// Dovecot and an SMTP peer, started by the test under certificates of one
// signer whom the program trusts through SSL_CERT_FILE, and the page's
// command that adds the mailbox. Added while no server session exists, the
// mailbox puts the program into device-only mode.
#include <filesystem>
#include <string>

#include "page_helpers.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/tls_server.hpp"

namespace gui_test {

class LocalMailbox {
 public:
  static constexpr const char* user = "anna@example.org";
  static constexpr const char* password = "geheim";

  // The peers' certificate goes into `dir`/peer.
  LocalMailbox(const std::filesystem::path& dir, const test_support::Signer& signer)
      : dovecot_(dovecot_options(signer)), smtp_(certificate(dir / "peer", signer), {{user, password}}) {}

  bool running() const { return dovecot_.running() && smtp_.running(); }
  const test_support::Dovecot& dovecot() const { return dovecot_; }
  test_support::Dovecot& dovecot() { return dovecot_; }

  // The page's command that adds the mailbox: {status, body}. The program
  // reaches IMAP at `imap_port` when given (a relay in front of Dovecot).
  nlohmann::json add(WebDriver& driver, int imap_port = 0) const {
    return page_call(driver, "POST", "/app/accounts/add",
                     {{"email", user},
                      {"password", password},
                      {"imapHost", "127.0.0.1"},
                      {"imapPort", imap_port != 0 ? imap_port : dovecot_.plain_port()},
                      {"smtpHost", "127.0.0.1"},
                      {"smtpPort", smtp_.starttls_port()}});
  }

 private:
  static test_support::DovecotOptions dovecot_options(const test_support::Signer& signer) {
    test_support::DovecotOptions options;
    options.users = {{user, password}};
    options.signer = signer;
    return options;
  }
  // Makes the certificate for 127.0.0.1 and gives its folder.
  static std::filesystem::path certificate(const std::filesystem::path& dir, const test_support::Signer& signer) {
    if (!test_support::make_certificate(dir, "IP:127.0.0.1,DNS:localhost", signer)) {
      throw std::runtime_error("no certificate for the SMTP peer");
    }
    return dir;
  }

  test_support::Dovecot dovecot_;
  test_support::SmtpPeer smtp_;
};

}  // namespace gui_test
