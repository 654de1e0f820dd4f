#pragma once
// Debian's aiosmtpd as the SMTP peer of the tests (tests/providers/smtp/smtp_peer.py):
// one implicit-TLS and one STARTTLS listener on 127.0.0.1, AUTH PLAIN for the
// given users, AUTH XOAUTH2 for the given tokens. Started by the
// constructor, stopped by the destructor.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// One accepted mail as the peer received it.
struct Delivery {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string content;  // after DATA, dots un-stuffed
};

struct SmtpPeerOptions {
  // RCPT TO of this address is answered with 550.
  std::string refuse;
  // A shell command run before each mail is accepted.
  std::string on_data;
  // A mail for this address is taken (one of the deliveries), then the
  // connection ends without a reply to its final ".".
  std::string lose_answer;
};

class SmtpPeer {
 public:
  // cert.pem and key.pem of `cert_dir`; users and tokens by user name.
  SmtpPeer(const std::filesystem::path& cert_dir, const std::map<std::string, std::string>& users,
           const std::map<std::string, std::string>& tokens = {}, const SmtpPeerOptions& options = {});
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  bool running() const { return running_; }
  int tls_port() const { return tls_port_; }
  int starttls_port() const { return starttls_port_; }
  // The mails accepted so far, in order.
  std::vector<Delivery> deliveries() const;
  // The peer's process while it runs (for tests of the peer's own end).
  pid_t pid() const { return pid_; }
  // Closes its input and sends SIGTERM; true when it ended within `limit`,
  // else it is killed. The destructor stops it with 15 s.
  bool stop(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = 0;
  int input_ = -1;  // closing it stops the peer
  int tls_port_ = 0;
  int starttls_port_ = 0;
  bool running_ = false;
  std::filesystem::path deliveries_;
};

}  // namespace test_support
