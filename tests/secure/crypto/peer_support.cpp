/*
 * Gives tests real keys and certificates by running the openssl tool through the shell and reading
 * back the files it writes. make_identity ties the pieces together: it takes a key from the cache,
 * which outlives a run, and puts the certificate and DER copies into the caller's TempDir.
 * Failures of commands, reads and writes surface as std::runtime_error, so a test stops at the
 * step that broke.
 */
#include "tests/secure/crypto/peer_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

namespace peer {

TempDir::TempDir() {
  const fs::path base = fs::path(QUELMAR_BINARY_DIR) / "test-tmp";
  fs::create_directories(base);
  std::string pattern = (base / "crypto-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real directory name only
  // after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

CommandResult run_command(const std::string& command) {
  CommandResult result;
  // The parentheses make the redirection cover the whole command, so in "a; b" the stderr of a is
  // captured too.
  const std::string full = "(" + command + ") 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  // A command ended by a signal has no exit code and reports -1, which run_or_throw treats as
  // failure like any other nonzero status.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void run_or_throw(const std::string& command) {
  CommandResult result = run_command(command);
  if (result.status != 0) throw std::runtime_error("command failed: " + command + "\n" + result.output);
}

secure::crypto::Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return secure::crypto::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, secure::crypto::ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so this catches a failed open as well as a failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& text) { write_file(path, secure::crypto::as_bytes(text)); }

std::string cached_key(const std::string& name, const std::string& genpkey_args) {
  const fs::path dir = fs::path(QUELMAR_BINARY_DIR) / "test-keys";
  fs::create_directories(dir);
  const fs::path key = dir / (name + ".pem");
  if (fs::exists(key)) return key.string();
  // Generate under a unique name and link it in place; when a parallel test
  // got there first, its key wins and everyone uses that one.
  std::random_device random;
  // Process id plus a random number keeps parallel generators from writing to the same partial
  // file.
  const fs::path partial = dir / (name + ".pem." + std::to_string(getpid()) + "." + std::to_string(random()));
  run_or_throw("openssl genpkey " + genpkey_args + " -out '" + partial.string() + "'");
  std::error_code exists;
  // Creating a hard link never replaces an existing name, unlike a rename, so a finished key stays
  // as it is.
  fs::create_hard_link(partial, key, exists);
  fs::remove(partial);
  return key.string();
}

Identity make_identity(const TempDir& dir, const std::string& name, const std::string& key_name,
                       const std::string& subject, const std::string& genpkey_args) {
  Identity id;
  id.key_pem = cached_key(key_name, genpkey_args);
  id.cert_pem = dir.file(name + ".pem");
  const std::string cert_der = dir.file(name + ".der");
  const std::string key_der = dir.file(name + ".key.der");
  run_or_throw("openssl req -x509 -new -key '" + id.key_pem + "' -out '" + id.cert_pem + "' -subj '" + subject +
               "' -days 30");
  run_or_throw("openssl x509 -in '" + id.cert_pem + "' -outform DER -out '" + cert_der + "'");
  // Converts the PEM key to unencrypted PKCS#8 in DER, the form key_pkcs8_der holds.
  run_or_throw("openssl pkcs8 -topk8 -nocrypt -in '" + id.key_pem + "' -outform DER -out '" + key_der + "'");
  id.cert_der = read_file(cert_der);
  id.key_pkcs8_der = read_file(key_der);
  return id;
}

}  // namespace peer
