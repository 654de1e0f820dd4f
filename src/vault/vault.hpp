#pragma once
// The vault key and sealed values.
//
// Every secret kept at rest is a sealed value: a 12-byte random nonce, the
// AES-256-GCM ciphertext and its 16-byte tag, no associated data, under the
// one 32-byte vault key. The vault key lives in the desktop session's keyring
// (Secret Service) and, once fetched, in a process-wide cache; when no
// keyring can be used the process runs with a key of its own.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vault {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t sealed_overhead = nonce_size + tag_size;

using Key = std::array<std::uint8_t, key_size>;

// Keyring entry of the vault key.
inline constexpr const char* keyring_service = "Quelmar Mail";
inline constexpr const char* keyring_user = "Geraeteschluessel";

// The vault key; always succeeds. The keyring is asked at most once per
// process: the first caller fills the cache, later callers read it.
Key vault_key();

// True when the vault key is the keyring's (read from it or stored in it);
// false while the process runs on a key of its own. Asks the keyring like
// `vault_key` when the cache is empty. While it is false, nothing sealed
// under another key (the keyring's, out of reach this run) is replaced:
// a later run with the keyring back must find it as it was.
bool vault_key_kept();

// Seals under the vault key.
Bytes seal(std::span<const std::uint8_t> plaintext);
// The plaintext, or nothing when the bytes do not open under the vault key.
std::optional<Bytes> unseal(std::span<const std::uint8_t> sealed);

// The same under a given key.
Bytes seal_with(const Key& key, std::span<const std::uint8_t> plaintext);
std::optional<Bytes> unseal_with(const Key& key, std::span<const std::uint8_t> sealed);

}  // namespace vault
