#pragma once
// A test CA for the whole test binary, trusted through SSL_CERT_FILE before
// the first TLS connection builds the client configuration; peers get
// certificates it signs. Header-only; register it with
// ::testing::AddGlobalTestEnvironment. trust_another_ca adds one beside
// those already trusted (the stand-ins').
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/store_fixture.hpp"
#include "tests/support/tls_server.hpp"

namespace test_support {

// A CA made in dir/ca and trusted beside the CAs SSL_CERT_FILE names now,
// through the bundle dir/bundle.pem (call it before the first TLS connection
// reads the trust store); its signer, nothing when it could not be made.
inline std::optional<Signer> trust_another_ca(const std::filesystem::path& dir) {
  if (!make_certificate(dir / "ca", "DNS:quelmar-test-ca")) return std::nullopt;
  std::stringstream text;
  if (const char* current = std::getenv("SSL_CERT_FILE")) text << std::ifstream(current).rdbuf();
  text << std::ifstream(dir / "ca" / "cert.pem").rdbuf();
  std::ofstream(dir / "bundle.pem") << text.str();
  ::setenv("SSL_CERT_FILE", (dir / "bundle.pem").c_str(), 1);
  return Signer{dir / "ca" / "cert.pem", dir / "ca" / "key.pem"};
}

class TestCa : public ::testing::Environment {
 public:
  explicit TestCa(std::string stem) : stem_(std::move(stem)) {}
  void SetUp() override {
    dir = make_temp_dir(stem_);
    ASSERT_TRUE(make_certificate(dir, "DNS:quelmar-test-ca"));
    ::setenv("SSL_CERT_FILE", (dir / "cert.pem").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  Signer signer() const { return {dir / "cert.pem", dir / "key.pem"}; }
  std::filesystem::path dir;

 private:
  std::string stem_;
};

}  // namespace test_support
