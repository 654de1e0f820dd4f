#pragma once

#include <cstdint>
#include <span>

namespace util {

// Fills the bytes from the operating system's random source (getrandom).
// The process ends when the source fails.
void fill_random(std::span<std::uint8_t> bytes);

}  // namespace util
