#pragma once
// Dovecot as the IMAP peer of the tests: never the system service, but a
// master process of its own with a private configuration in a temporary
// folder, listening on 127.0.0.1 only (one plain port for STARTTLS, one
// implicit-TLS port), users from a passwd file and a certificate for
// 127.0.0.1 and "localhost" (cert.pem, issued by the options' signer, whom
// tests trust through SSL_CERT_FILE). Started by the constructor, stopped by the destructor.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/tls_server.hpp"

namespace test_support {

struct DovecotOptions {
  // (user, password) pairs of the passwd file.
  std::vector<std::pair<std::string, std::string>> users;
  // Plaintext sign-in refused before STARTTLS (LOGINDISABLED), even on
  // loopback.
  bool tls_required = false;
  // The certificate's issuer; self-signed without one.
  std::optional<Signer> signer;
};

class Dovecot {
 public:
  explicit Dovecot(DovecotOptions options);
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  bool running() const { return running_; }
  int plain_port() const { return plain_port_; }
  int tls_port() const { return tls_port_; }
  std::filesystem::path cert() const { return dir_ / "cert.pem"; }
  // The master's log, for failure messages.
  std::string log() const;

 private:
  std::filesystem::path dir_;
  int plain_port_ = 0;
  int tls_port_ = 0;
  bool running_ = false;
};

}  // namespace test_support
