// Test helpers that run the openssl command line tool to make real CMS material.
#pragma once

#include <filesystem>
#include <string>

#include "secure/crypto/bytes.hpp"

namespace peer {

namespace fs = std::filesystem;

// A fresh directory under the build tree, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

CommandResult run_command(const std::string& command);
// Runs `command` and throws std::runtime_error with its output when it fails.
void run_or_throw(const std::string& command);

secure::crypto::Bytes read_file(const std::string& path);
void write_file(const std::string& path, secure::crypto::ByteView bytes);
void write_file(const std::string& path, const std::string& text);

// A private key kept in the build tree across test runs, so that slow keys
// (8192-bit RSA) are generated once. `genpkey_args` are openssl genpkey arguments.
std::string cached_key(const std::string& name, const std::string& genpkey_args);

// A self-signed certificate with its key, as PEM files and as DER.
struct Identity {
  std::string cert_pem;
  std::string key_pem;
  secure::crypto::Bytes cert_der;
  secure::crypto::Bytes key_pkcs8_der;
};

// `key_name` selects a cached key; `subject` is an openssl -subj value.
Identity make_identity(const TempDir& dir, const std::string& name, const std::string& key_name,
                       const std::string& subject,
                       const std::string& genpkey_args = "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");

}  // namespace peer
