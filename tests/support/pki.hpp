// Test support: a small PKI that one of the scripts in tests/secure/smime makes with
// the openssl tool (make_pki.sh unless named), in a fresh temporary folder,
// and reading its files.
// Header-only; needs QUELMAR_SOURCE_DIR (set for every test target).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/command.hpp"
#include "tests/support/store_fixture.hpp"

namespace test_support {

// A new folder /tmp/<stem>-XXXXXX holding the PKI that tests/secure/smime/<script>
// makes, run with the variable settings `environment` ("NAME=value ...")
// when given (a test failure when the script fails); the caller removes it.
inline std::filesystem::path make_test_pki(const std::string& stem, const std::string& script = "make_pki.sh",
                                           const std::string& environment = "") {
  const std::filesystem::path dir = make_temp_dir(stem);
  const CommandOutcome made =
      run_command((environment.empty() ? "" : "env " + environment + " ") + std::string(QUELMAR_SOURCE_DIR) +
                  "/tests/secure/smime/" + script + " " + dir.string() + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.out;
  return dir;
}

inline std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace test_support
