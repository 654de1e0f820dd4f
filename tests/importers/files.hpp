#pragma once
// Files the import tests write: parents made as needed, bytes as given.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/support/command.hpp"

namespace importers_test {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Apple Mail data of a version folder, written by apple_fixtures.py (format
// "binary" or "xml"; root "array", "dict" or "norules").
inline test_support::CommandOutcome write_apple_fixtures(const std::filesystem::path& folder, const char* format,
                                                         const char* root) {
  const std::string script = std::string(QUELMAR_SOURCE_DIR) + "/tests/importers/apple_fixtures.py";
  return test_support::run_command("python3 " + test_support::shell_quote(script) + " " +
                                   test_support::shell_quote(folder.string()) + " " + format + " " + root + " 2>&1");
}

}  // namespace importers_test
