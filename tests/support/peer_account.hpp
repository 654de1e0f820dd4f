#pragma once
// The mailbox of another provider as the tests' peers serve it: IMAP over
// TLS (Dovecot's TLS port) and SMTP with STARTTLS (the SMTP peer's port), both
// on 127.0.0.1, signed in with the user's password. Header-only, for tests
// that link the ext module.
#include <cstdint>
#include <string>

#include "providers/account/account.hpp"

namespace test_support {

inline providers::account::Account peer_account(const std::string& id, const std::string& user,
                                                const std::string& password, int imap_port, int smtp_port) {
  providers::account::Account a;
  a.id = id;
  a.kind = "other";
  a.email = user;
  a.name = "Anna";
  a.login = user;
  a.password = password;
  a.imap_host = "127.0.0.1";
  a.imap_port = static_cast<std::uint16_t>(imap_port);
  a.smtp_host = "127.0.0.1";
  a.smtp_port = static_cast<std::uint16_t>(smtp_port);
  a.smtp_security = providers::net::Security::starttls;
  return a;
}

}  // namespace test_support
