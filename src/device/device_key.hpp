#pragma once
// The per-server device key (P-256) and the DPoP proofs signed with it.
//
// A key is made once per server, kept sealed in the setting
// "device_key:<server address text>" as its 32-byte big-endian secret
// scalar, and given to the gateway while the server has accepted the device
// ("device_bound:<server address text>" exists).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "offline/store.hpp"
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

inline constexpr std::string_view device_key_setting = "device_key";
inline constexpr std::string_view device_bound_setting = "device_bound";
inline constexpr std::string_view push_sent_setting = "push_sent";

// "<name>:<server address text>".
std::string server_key(std::string_view name, std::string_view server_text);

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

// The stored key of that server, or a new one that is stored. A key that
// cannot be stored (a failed write, or a stored key that belongs to the
// keyring's vault key while this run has a key of its own) is kept in
// memory for the rest of the run, so every later call gives the same key.
SharedDeviceKey device_signing_key(offline::OfflineStore& store, std::string_view server_text);
// True when "device_bound:<server>" exists.
bool is_device_bound(offline::OfflineStore& store, std::string_view server_text);
// The stored (or kept) key of that server when the device is bound to it;
// never makes one.
SharedDeviceKey bound_device_key(offline::OfflineStore& store, std::string_view server_text);
// Deletes the key and binding of that server (stored and kept ones).
void forget_device_key(offline::OfflineStore& store, std::string_view server_text);
// Deletes the keys and bindings of every server (stored and kept ones).
void forget_all_device_keys(offline::OfflineStore& store);
// Moves the unscoped "device_key" and "device_bound" of older versions to the
// settings of the given server. A readable per-server key stays as it is.
void move_legacy_device_settings(offline::OfflineStore& store, std::string_view server_text);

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
