#pragma once
// DPoP proofs checked by an independent implementation: verify_dpop.py
// (Python's cryptography package) reads the items as JSON and answers one
// verdict per item ("ok" or the reason).
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/command.hpp"

namespace test_support {

inline nlohmann::json verify_dpop_proofs(const nlohmann::json& items) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quelmar-dpop-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file) << items.dump();
  const CommandOutcome outcome =
      run_command("/usr/bin/python3 " + shell_quote(std::string(QUELMAR_SOURCE_DIR) + "/tests/device/verify_dpop.py") +
                  " < " + shell_quote(file.string()));
  std::filesystem::remove(file);
  return nlohmann::json::parse(outcome.out, nullptr, false);
}

}  // namespace test_support
