/*
 * Fills a buffer from getrandom, which may deliver fewer bytes than asked for, so the loop
 * continues behind those already written.
 */
#include "util/random.hpp"

#include <cerrno>
#include <sys/random.h>

#include "util/lock.hpp"

namespace util {

void fill_random(std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("Zufall");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace util
