#pragma once
// The per-server device key (P-256) and the DPoP proofs signed with it. Its
// storage is device_store.hpp: this part needs OpenSSL only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/url.hpp"
#include "util/lock.hpp"

namespace device {

struct DeviceKeyData;

// A P-256 key pair. Never changed after it was made; shared by reference.
class DeviceKey {
 public:
  explicit DeviceKey(std::unique_ptr<DeviceKeyData> data);
  ~DeviceKey();
  DeviceKey(const DeviceKey&) = delete;
  DeviceKey& operator=(const DeviceKey&) = delete;

  const DeviceKeyData& data() const { return *data_; }

 private:
  std::unique_ptr<DeviceKeyData> data_;
};

using SharedDeviceKey = std::shared_ptr<const DeviceKey>;

// The gateway's loaded key ("Geraet"); none = requests carry no proof.
using LoadedDeviceKey = util::SharedLocked<SharedDeviceKey>;

// 32 bytes as they are, 24 to 31 bytes padded with zeros on the left; none
// for other lengths and for a scalar of 0 or not below the group order.
SharedDeviceKey parse_device_key(std::span<const std::uint8_t> bytes);
// A new key from the system's random source.
SharedDeviceKey create_device_key();
// The secret scalar, 32 bytes big-endian.
std::array<std::uint8_t, 32> scalar_bytes(const DeviceKey& key);
// The public point's coordinates, 32 bytes big-endian each.
std::array<std::uint8_t, 32> public_x(const DeviceKey& key);
std::array<std::uint8_t, 32> public_y(const DeviceKey& key);

// Issue time: now plus the clock offset, 0 when that is 0 or less.
std::int64_t issue_time(std::int64_t now, std::int64_t clock_offset);

// The DPoP proof (compact ES256 JWS with the public key as JWK) for a request.
// `url` loses its query and fragment; `jti` is the proof's 16 unique bytes.
std::string dpop_proof(const DeviceKey& key, std::string_view method, const server::Url& url, std::int64_t issued_at,
                       std::span<const std::uint8_t, 16> jti);
// The same with 16 fresh random bytes as `jti`.
std::string dpop_proof(const DeviceKey& key, std::string_view method, const server::Url& url, std::int64_t issued_at);

// The gateway's part: load and unload (write lock) and a proof with the
// loaded key and the corrected clock (read lock held while signing).
void set_device_key(LoadedDeviceKey& slot, SharedDeviceKey key);
void unload_device_key(LoadedDeviceKey& slot);
std::optional<std::string> gate_dpop(const LoadedDeviceKey& slot, std::int64_t clock_offset, std::string_view method,
                                     const server::Url& url);

}  // namespace device
