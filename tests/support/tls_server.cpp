/*
 * Runs the openssl command to make test certificates and to serve them over TLS on loopback. A
 * server takes its port number from a socket bound to port 0 and closed again, starts `openssl
 * s_server` on that number, then probes it until a connect succeeds or ten seconds have passed.
 * The certificate files must therefore lie in the folder before a TlsServer is constructed. A
 * server that did not start is reported only through listening().
 */
#include "tests/support/tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/child.hpp"
#include "tests/support/command.hpp"

namespace test_support {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  // A completed TCP handshake is enough: no TLS is spoken here, so a certificate that no client
  // would accept cannot hold up the wait.
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Port 0 made the kernel choose; getsockname writes its choice back into `address`, in network
  // byte order.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool make_certificate(const std::filesystem::path& dir, const std::string& subject_alt_name,
                      const std::optional<Signer>& signer) {
  std::filesystem::create_directories(dir);
  const std::string cert = shell_quote((dir / "cert.pem").string());
  const std::string key = shell_quote((dir / "key.pem").string());
  std::string command = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=test" +
                        std::string(" -addext ") + shell_quote("subjectAltName=" + subject_alt_name) + " -keyout " +
                        key + " -out " + cert;
  // With -CA, openssl req signs the new certificate with that CA; without it, -x509 is what turns
  // the output from a signing request into a self-signed certificate.
  if (signer) {
    command += " -CA " + shell_quote(signer->cert.string()) + " -CAkey " + shell_quote(signer->key.string());
  } else {
    command += " -x509";
  }
  return run_command(command + " 2>&1").status == 0;
}

TlsServer::TlsServer(const std::filesystem::path& dir) : port_(free_port()) {
  const std::string port_text = std::to_string(port_);
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  const pid_t pid =
      spawn_child({"openssl", "s_server", "-quiet", "-www", "-accept", port_text, "-cert", cert, "-key", key});
  // pid_ stays 0 and listening_ false, so the destructor has nothing to stop.
  if (pid <= 0) return;
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(listening_ = accepts(port_)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TlsServer::~TlsServer() {
  // The wait after SIGTERM reaps the child, so no zombie is left and the process has ended when
  // the destructor returns.
  if (pid_ == 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace test_support
