// libFuzzer target: opening a delivered item with a fixed device key; the
// first 65 bytes are `enc`, the rest the ciphertext.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/device_key.hpp"
#include "device/hpke.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const device::SharedDeviceKey key = [] {
    std::array<std::uint8_t, 32> scalar{};
    scalar.fill(0x42);
    return device::parse_device_key(scalar);
  }();
  const std::span<const std::uint8_t> input(data, size);
  const std::size_t split = std::min<std::size_t>(65, size);
  const auto opened = device::hpke_open_keys(*key, input.first(split), input.subspan(split));
  if (opened && opened->size() + 16 != size - split) __builtin_trap();
  return 0;
}
