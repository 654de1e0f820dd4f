#pragma once
// A test CA for the whole test binary, trusted through SSL_CERT_FILE before
// the first TLS connection builds the client configuration; peers get
// certificates it signs. Header-only; register it with
// ::testing::AddGlobalTestEnvironment.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/store_fixture.hpp"
#include "tests/support/tls_server.hpp"

namespace test_support {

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
