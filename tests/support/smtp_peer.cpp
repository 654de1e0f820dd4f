/*
 * A Python SMTP server runs as a child process for the lifetime of the object. The constructor
 * passes all settings on the command line and blocks until the child prints its first line, which
 * decides running(). Mails come back through a temporary folder of numbered JSON files that
 * deliveries() reads afresh on each call. The destructor stops the child before it removes that
 * folder.
 */
#include "tests/support/smtp_peer.hpp"

#include <fcntl.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/store_fixture.hpp"
#include "tests/support/child.hpp"
#include "tests/support/tls_server.hpp"
#include "util/base64.hpp"

namespace test_support {

SmtpPeer::SmtpPeer(const std::filesystem::path& cert_dir, const std::map<std::string, std::string>& users,
                   const std::map<std::string, std::string>& tokens, const SmtpPeerOptions& options) {
  deliveries_ = make_temp_dir("quelmar-smtp-deliveries");
  // The two ports are drawn independently and could be equal, so the second is drawn again until
  // they differ.
  tls_port_ = free_port();
  starttls_port_ = free_port();
  while (starttls_port_ == tls_port_) starttls_port_ = free_port();
  const std::string script = std::string(QUELMAR_SOURCE_DIR) + "/tests/providers/smtp/smtp_peer.py";
  std::vector<std::string> args = {"/usr/bin/python3",
                                   script,
                                   "--cert",
                                   (cert_dir / "cert.pem").string(),
                                   "--key",
                                   (cert_dir / "key.pem").string(),
                                   "--users",
                                   nlohmann::json(users).dump(),
                                   "--tokens",
                                   nlohmann::json(tokens).dump(),
                                   "--tls-port",
                                   std::to_string(tls_port_),
                                   "--starttls-port",
                                   std::to_string(starttls_port_),
                                   "--deliveries",
                                   deliveries_.string()};
  if (!options.refuse.empty()) args.insert(args.end(), {"--refuse", options.refuse});
  if (!options.on_data.empty()) args.insert(args.end(), {"--on-data", options.on_data});
  if (!options.lose_answer.empty()) args.insert(args.end(), {"--lose-answer", options.lose_answer});
  // Close-on-exec keeps the parent's pipe ends out of the child. A child holding its own copy of
  // in[1] would never see the end of its input when stop() closes ours.
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = spawn_child(args, ChildStreams{in[0], out[1], {}});
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends are closed in the parent first: with out[1] still open here, the read loop
  // below would block forever if the child died without printing a line.
  input_ = in[1];
  // With pid_ at 0, stop() closes the input and returns without signalling anything.
  if (pid_ <= 0) {
    pid_ = 0;
    ::close(out[0]);
    return;
  }
  // The first line says both listeners are up; an early end says they are not.
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  // A failed start does not throw, so a test has to check running() before it uses the ports.
  running_ = line.find("tls_port") != std::string::npos;
}

SmtpPeer::~SmtpPeer() {
  (void)stop(std::chrono::seconds(15));
  std::error_code ignored;
  std::filesystem::remove_all(deliveries_, ignored);
}

bool SmtpPeer::stop(std::chrono::milliseconds limit) {
  // Both fields are reset during a stop, so a second call, such as the one from the destructor,
  // does nothing and returns true even if the first had to kill the peer.
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ == 0) return true;
  ::kill(pid_, SIGTERM);
  // A peer that does not end in time is killed: the test's end never waits
  // on it for longer.
  bool ended = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // waitpid gives 0 only while the child still runs; the child's pid or an error ends the loop.
  // Even a limit of zero gets one look before the kill.
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      ended = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Once the child is reaped the system may give its number to another process, so it must not be
  // signalled again.
  pid_ = 0;
  return ended;
}

std::vector<Delivery> SmtpPeer::deliveries() const {
  std::vector<Delivery> out;
  // Numbering starts at 1 and the first gap ends the list: with 1.json, 2.json and 4.json present,
  // two mails are returned.
  for (int n = 1;; ++n) {
    std::ifstream file(deliveries_ / (std::to_string(n) + ".json"));
    if (!file) break;
    // Parsing without exceptions turns a broken file into a value that is no object, which ends
    // the list like a missing file.
    const nlohmann::json record = nlohmann::json::parse(file, nullptr, false);
    if (!record.is_object()) break;
    Delivery delivery;
    delivery.mail_from = record.value("mail_from", "");
    delivery.rcpt_tos = record.value("rcpt_tos", std::vector<std::string>());
    // Content that does not decode leaves the text empty, but the mail still counts as delivered.
    if (auto bytes = util::decode_base64(record.value("content", std::string()))) {
      delivery.content.assign(bytes->begin(), bytes->end());
    }
    out.push_back(std::move(delivery));
  }
  return out;
}

}  // namespace test_support
