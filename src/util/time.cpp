#include "util/time.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "util/descriptor.hpp"

namespace util {
namespace {

double milliseconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The process's start on the boot clock, from field 22 of /proc/self/stat
// (clock ticks since boot); the fields before it end with the name in
// parentheses, which may hold blanks itself.
double process_start_ms() {
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return milliseconds(CLOCK_BOOTTIME);
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // Field 3 (the state) comes first after the name; field 22 is 20 further on.
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
  }
  char* end = nullptr;
  const double ticks = std::strtod(field.c_str(), &end);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (end == field.c_str() || per_second <= 0) return milliseconds(CLOCK_BOOTTIME);
  return ticks * 1000.0 / static_cast<double>(per_second);
}

struct MarkFile {
  std::string path;
  double start_ms = 0;
};

const MarkFile& mark_file() {
  static const MarkFile file = [] {
    MarkFile f;
    if (const char* path = std::getenv("QUELMAR_TIME_MARKS"); path != nullptr && *path != '\0') {
      f.path = path;
      f.start_ms = process_start_ms();
    }
    return f;
  }();
  return file;
}

}  // namespace

std::int64_t unix_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec);
}

void time_mark(std::string_view name) {
  const MarkFile& file = mark_file();
  if (file.path.empty()) return;
  char line[128];
  const int length = std::snprintf(line, sizeof line, "%.*s %.1f\n", static_cast<int>(name.size()), name.data(),
                                   milliseconds(CLOCK_BOOTTIME) - file.start_ms);
  if (length <= 0) return;
  Descriptor fd(::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return;
  [[maybe_unused]] const ssize_t written =
      ::write(fd.get(), line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

}  // namespace util
