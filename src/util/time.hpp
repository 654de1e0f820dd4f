#pragma once

#include <cstdint>
#include <string_view>

namespace util {

// Whole seconds since the Unix epoch by the real-time clock, fractions
// dropped; 0 when the clock reads a time before 1970.
std::int64_t unix_now();

// A start-up time mark for bench/startup: when the environment variable
// QUELMAR_TIME_MARKS names a file, appends the line "<name> <milliseconds
// since the process was started>" to it (one write per mark, so marks of
// several processes do not mix within a line). Without the variable it does
// nothing. Any thread.
void time_mark(std::string_view name);

}  // namespace util
