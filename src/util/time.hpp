#pragma once

#include <cstdint>

namespace util {

// Whole seconds since the Unix epoch by the real-time clock, fractions
// dropped; 0 when the clock reads a time before 1970.
std::int64_t unix_now();

}  // namespace util
