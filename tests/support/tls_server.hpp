#pragma once
// A TLS server that is not the stand-in: `openssl s_server` answering every
// GET with its status page on a free loopback port, for the cases the
// stand-in cannot play (a certificate nobody trusts, one for another name).
// Certificates are made with the openssl command.
#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

struct Signer {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// Writes cert.pem and key.pem (P-256) into `dir` for `subject_alt_name`
// ("IP:127.0.0.1", "DNS:other.example"); self-signed without a signer.
// False when openssl failed.
bool make_certificate(const std::filesystem::path& dir, const std::string& subject_alt_name,
                      const std::optional<Signer>& signer = std::nullopt);

class TlsServer {
 public:
  // Serves cert.pem and key.pem of `dir`; waits up to 10 s for the port.
  explicit TlsServer(const std::filesystem::path& dir);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  bool listening() const { return listening_; }
  int port() const { return port_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  int pid_ = 0;
  bool listening_ = false;
};

// A port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace test_support
