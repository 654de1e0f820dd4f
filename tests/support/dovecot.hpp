#pragma once
// Dovecot as the IMAP peer of the tests: never the system service, but a
// master process of its own with a private configuration in a temporary
// folder, listening on 127.0.0.1 only (one plain port for STARTTLS, one
// implicit-TLS port), users from a passwd file and a certificate for
// 127.0.0.1 and "localhost" (cert.pem, issued by the options' signer, whom
// tests trust through SSL_CERT_FILE). Started by the constructor, stopped by the destructor
// (and in between by stop and start).
#include <pwd.h>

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
  // The inbox namespace's hierarchy separator and prefix ("/" and "", or
  // "." and "INBOX."); Dovecot's default namespace when empty.
  std::string separator;
  std::string prefix;
  // (folder, "\Sent" …) special-use attributes of folders.
  std::vector<std::pair<std::string, std::string>> special_use;
  // Every session's bytes in rawlog/<user>/ (*.in: what the client sent).
  bool rawlog = false;
  // XOAUTH2 and OAUTHBEARER checked by posting the token to this
  // introspection address ({"active": true, "email": user}), trusting the CA
  // file for it; passwords stay with the passwd file.
  std::string oauth2_introspection_url;
  std::filesystem::path oauth2_ca_file;
  // Further lines of dovecot.conf, written last (a quota, another
  // capability list).
  std::string extra_config;
};

class Dovecot {
 public:
  explicit Dovecot(DovecotOptions options);
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  bool running() const { return running_; }
  // Stops the master (its listeners closed when it returns) and starts it
  // again on the same ports, folders and mail; true once it listens.
  void stop();
  bool start();
  int plain_port() const { return plain_port_; }
  int tls_port() const { return tls_port_; }
  std::filesystem::path cert() const { return dir_ / "cert.pem"; }
  // The user's maildir (Maildir++ layout: INBOX in cur/new/tmp, other
  // folders as ".<name>" with "." between levels), and the rawlog folder.
  std::filesystem::path maildir(const std::string& user) const { return dir_ / "mail" / user / "Maildir"; }
  std::filesystem::path rawlog_dir(const std::string& user) const { return dir_ / "rawlog" / user; }
  // Gives everything under mail/ and rawlog/ to the mail owner (after the
  // test wrote files there as root).
  void own_mail() const;
  // Everything the clients of the user sent so far (all *.in files).
  std::string sent_by_clients(const std::string& user) const;
  // The signed-in sessions of the user so far (one rawlog each).
  std::size_t sessions(const std::string& user) const;
  // The shell command line of doveadm on this instance (for peers that run
  // it themselves), and its output for the arguments (already quoted).
  std::string doveadm_command() const;
  std::string doveadm(const std::string& arguments) const;
  // The master's log, for failure messages.
  std::string log() const;

 private:
  // dovecot.conf for the options on the current ports.
  void write_config(const DovecotOptions& options, const std::string& internal_user, const std::string& internal_group,
                    const std::string& login_user, const passwd& mail_owner) const;

  std::filesystem::path dir_;
  int plain_port_ = 0;
  int tls_port_ = 0;
  bool running_ = false;
  pid_t master_ = 0;  // the master process while started
  unsigned mail_uid_ = 0;
  unsigned mail_gid_ = 0;
};

}  // namespace test_support
