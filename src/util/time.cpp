#include "util/time.hpp"

#include <ctime>

namespace util {

std::int64_t unix_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec);
}

}  // namespace util
