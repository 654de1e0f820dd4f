/*
 * Moves whole byte sequences through POSIX descriptors: a file is gathered block by block into one
 * string, a buffer is written until nothing of it remains, and both loops go on after EINTR.
 */
#include "util/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/descriptor.hpp"

namespace util {

util::Result<std::string> read_file(const std::string& path, std::uint64_t limit) {
  util::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return util::Failure{util::os_error_text(errno)};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Failure{util::os_error_text(errno)};
    }
    if (n == 0) break;
    // The check comes before the append, so the string never grows past the limit; a file of
    // exactly that size still passes.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return util::Failure{"too_large"};
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace util
