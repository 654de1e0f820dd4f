#include "util/lock.hpp"

#include <cstdlib>
#include <unistd.h>

namespace util {

void fatal(std::string_view text) noexcept {
  // Plain write(2): no allocation, no stream state, safe in any failure.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
  std::abort();
}

}  // namespace util
