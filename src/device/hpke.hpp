#pragma once
// Items the server seals to this device with HPKE (RFC 9180, base mode,
// single shot): DHKEM(P-256, HKDF-SHA256), HKDF-SHA256 and AES-GCM, opened
// with the device key.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/device_key.hpp"

namespace device {

enum class HpkeAead : std::uint16_t { aes_128_gcm = 0x0001, aes_256_gcm = 0x0002 };

// Single-shot Open with sequence number 0. Nothing for an `enc` that is not
// an uncompressed point on the curve (65 bytes, 0x04 first), a ciphertext
// shorter than its tag, or a tag that does not verify. Derived secrets are
// wiped before it returns.
std::optional<std::vector<std::uint8_t>> hpke_open(const DeviceKey& key, std::span<const std::uint8_t> enc,
                                                   std::span<const std::uint8_t> ciphertext,
                                                   std::span<const std::uint8_t> info,
                                                   std::span<const std::uint8_t> aad, HpkeAead aead);

// A certificate or key the server delivers: AES-256-GCM, the delivery info
// text, no associated data.
std::optional<std::vector<std::uint8_t>> hpke_open_keys(const DeviceKey& key, std::span<const std::uint8_t> enc,
                                                        std::span<const std::uint8_t> ciphertext);

}  // namespace device
