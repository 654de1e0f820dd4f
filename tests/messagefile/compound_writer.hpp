#pragma once
// Writes compound files for the tests with libgsf's own writer.

#include <string>
#include <vector>

namespace testing_support {

// A stream at a path below the root ("/__recip_version1.0_00000000/__substg1.0_3001001F");
// storages on the way are created.
struct StreamEntry {
  std::string path;
  std::string bytes;
};

// True when the file was written.
bool write_compound(const std::string& file, const std::vector<StreamEntry>& streams);

// UTF-16LE bytes of UTF-8 text, optionally with a terminating U+0000.
std::string utf16le(const std::string& utf8, bool terminated = false);

}  // namespace testing_support
