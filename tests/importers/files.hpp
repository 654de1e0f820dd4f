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

// An XML property list of arrays nested `depth` deep (200,000 give 3 MB).
inline std::string nested_xml_plist(int depth) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  out.reserve(out.size() + static_cast<std::size_t>(depth) * 15 + 16);
  for (int i = 0; i < depth; ++i) out += "<array>";
  for (int i = 0; i < depth; ++i) out += "</array>";
  return out + "</plist>\n";
}

// A binary property list of one text and `levels` arrays (at most 60),
// each holding the one before it twice: 2^levels texts once expanded, in
// 123 bytes for 20 levels.
inline std::string shared_binary_plist(int levels) {
  std::string out = "bplist00";
  std::string offsets;
  offsets.push_back(static_cast<char>(out.size()));
  out += "\x51x";
  for (int level = 1; level <= levels; ++level) {
    offsets.push_back(static_cast<char>(out.size()));
    out += {'\xA2', static_cast<char>(level - 1), static_cast<char>(level - 1)};
  }
  const std::size_t table = out.size();
  out += offsets;
  out += std::string(6, '\0');
  out += {'\x01', '\x01'};  // offset and reference width
  for (const std::size_t value : {static_cast<std::size_t>(levels) + 1, static_cast<std::size_t>(levels), table}) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  return out;
}

}  // namespace importers_test
