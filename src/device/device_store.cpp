/*
 * Finds, makes, moves and deletes the device key of each server address. A lookup tries the sealed
 * setting first and then a map that lasts for this run; device_signing_key alone makes a key when
 * both have none. Settings and map are addressed by the same server text, so callers must spell an
 * address the same way each time. Deleting has to clear both places, or a later lookup would still
 * find the key.
 */
#include "device/device_store.hpp"

#include <openssl/crypto.h>

#include <map>

#include "offline/sealed.hpp"
#include "util/lock.hpp"

namespace device {

namespace {

// Keys made while the vault key is the run's own and the stored key of that
// server belongs to the keyring's key: storing them would replace it, so
// they live here for this run only, one per server address text.
util::Locked<std::map<std::string, SharedDeviceKey, std::less<>>>& run_keys() {
  // Built on the first call and shared by the whole process. The transparent std::less<> lets find
  // take a string_view without making a string.
  static util::Locked<std::map<std::string, SharedDeviceKey, std::less<>>> keys("Laufschluessel");
  return keys;
}

SharedDeviceKey run_key(std::string_view server_text) {
  return run_keys().with([&](const auto& keys) -> SharedDeviceKey {
    const auto found = keys.find(server_text);
    // Returns a shared reference, so the key outlives its removal from the map.
    return found == keys.end() ? nullptr : found->second;
  });
}

// The stored key of that server when it opens and reads as a key.
SharedDeviceKey stored_key(offline::OfflineStore& store, std::string_view server_text) {
  std::optional<offline::Bytes> stored =
      offline::get_sealed_setting(store, server_key(device_key_setting, server_text));
  if (!stored) return nullptr;
  // Bytes that are no valid key give null, which the callers treat like a missing setting.
  SharedDeviceKey key = parse_device_key(*stored);
  // The opened bytes are the plain secret scalar; the parsed key has its own copy.
  OPENSSL_cleanse(stored->data(), stored->size());
  return key;
}

}  // namespace

// For the name "device_key" and the server text "S" this gives "device_key:S".
std::string server_key(std::string_view name, std::string_view server_text) {
  std::string key(name);
  key.push_back(':');
  key.append(server_text);
  return key;
}

SharedDeviceKey device_signing_key(offline::OfflineStore& store, std::string_view server_text) {
  if (SharedDeviceKey key = stored_key(store, server_text)) return key;
  if (SharedDeviceKey key = run_key(server_text)) return key;
  SharedDeviceKey key = create_device_key();
  std::array<std::uint8_t, 32> scalar = scalar_bytes(*key);
  const bool stored = offline::put_sealed_setting(store, server_key(device_key_setting, server_text), scalar);
  OPENSSL_cleanse(scalar.data(), scalar.size());
  // Without this entry the next call would find nothing and make a different key for the same
  // server.
  if (!stored) run_keys().with([&](auto& keys) { keys.insert_or_assign(std::string(server_text), key); });
  return key;
}

bool is_device_bound(offline::OfflineStore& store, std::string_view server_text) {
  // Presence alone counts; the setting's value is not looked at.
  return offline::get_setting(store, server_key(device_bound_setting, server_text)).has_value();
}

SharedDeviceKey bound_device_key(offline::OfflineStore& store, std::string_view server_text) {
  // Checked first, so the key of an unbound server is not even opened.
  if (!is_device_bound(store, server_text)) return nullptr;
  if (SharedDeviceKey key = stored_key(store, server_text)) return key;
  return run_key(server_text);
}

void forget_device_key(offline::OfflineStore& store, std::string_view server_text) {
  offline::delete_setting(store, server_key(device_key_setting, server_text));
  offline::delete_setting(store, server_key(device_bound_setting, server_text));
  run_keys().with([&](auto& keys) {
    if (const auto found = keys.find(server_text); found != keys.end()) keys.erase(found);
  });
}

void forget_all_device_keys(offline::OfflineStore& store) {
  offline::delete_setting_family(store, device_key_setting);
  offline::delete_setting_family(store, device_bound_setting);
  run_keys().with([](auto& keys) { keys.clear(); });
}

void move_legacy_device_settings(offline::OfflineStore& store, std::string_view server_text) {
  if (std::optional<offline::Bytes> legacy = offline::get_sealed_setting(store, device_key_setting)) {
    const std::string scoped = server_key(device_key_setting, server_text);
    if (!offline::get_sealed_setting(store, scoped)) offline::put_sealed_setting(store, scoped, *legacy);
    // Wiped whether or not the bytes were copied to the scoped setting.
    OPENSSL_cleanse(legacy->data(), legacy->size());
    offline::delete_setting(store, device_key_setting);
  }
  // Handled apart from the key, so the binding moves even when no old key could be opened. Unlike
  // the key, it replaces a scoped value that is already there.
  if (std::optional<std::string> bound = offline::get_setting(store, device_bound_setting)) {
    offline::put_setting(store, server_key(device_bound_setting, server_text), *bound);
    offline::delete_setting(store, device_bound_setting);
  }
}

}  // namespace device
