#pragma once
// Where the device keys live: a key is made once per server, kept sealed in
// the setting "device_key:<server address text>" as its 32-byte big-endian
// secret scalar, and given to the gateway while the server has accepted the
// device ("device_bound:<server address text>" exists).

#include <string>
#include <string_view>

#include "device/device_key.hpp"
#include "offline/store.hpp"

namespace device {

inline constexpr std::string_view device_key_setting = "device_key";
inline constexpr std::string_view device_bound_setting = "device_bound";
inline constexpr std::string_view push_sent_setting = "push_sent";

// "<name>:<server address text>".
std::string server_key(std::string_view name, std::string_view server_text);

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

}  // namespace device
