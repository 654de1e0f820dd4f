#pragma once
// Reading a whole file without letting a pipe or device under its name hang
// the caller.
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "util/result.hpp"

namespace util {

// The file's bytes, at most `limit` of them ("too_large" past it: a file may
// grow while it is read). Opened without blocking and without becoming the
// controlling terminal; a failure carries the system's text.
util::Result<std::string> read_file(const std::string& path,
                                    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// Writes every byte to the descriptor, again after an interrupted or short
// write; false once a write fails.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace util
