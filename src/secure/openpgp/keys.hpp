#pragma once
// OpenPGP keys through librnp: the import check that turns an armoured key
// and its password into a `StoredKey` with fingerprint and e-mail address,
// the public key of a stored key, and the test whether the user holds a
// secret key for an address.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "secure/openpgp/stored_key.hpp"

namespace secure::openpgp {

struct KeySummary {
  StoredKey key;
  std::string fingerprint;           // primary key, lower-case hex
  std::optional<std::string> email;  // of the first user id
};

// `primary_missing`: a secret key export without the primary key's secret
// part (only the subkeys; the primary kept elsewhere), which no password opens.
enum class KeyFailure { unreadable, password, primary_missing };

// The code the page sees: "unreadable", "password" or "primary_missing".
std::string_view key_failure_code(KeyFailure failure);

// Reads an armoured secret key, else an armoured public key. Self-signatures
// of the user ids and subkey bindings are verified (an expired but intact
// key still reads); a secret key must make a test signature with the
// password. Version 5 and 6 keys do not read with this librnp.
std::variant<KeySummary, KeyFailure> read_pgp_key(std::string_view armored, std::string_view password);

// The address in a user id: the part between the last "<" and the last ">"
// when there is one, trimmed and lower-cased in ASCII; nothing without "@".
std::optional<std::string> primary_user_email(std::string_view user_id);

// The armoured public key: a public key as it is, the public part of a
// secret key; nothing when the text does not parse.
std::optional<std::string> stored_key_public(const StoredKey& key);

// True when a secret record reads with its stored password and its e-mail
// equals the address, ASCII letters compared without case.
bool has_secret_key(const std::vector<StoredKey>& keys, std::string_view address);

}  // namespace secure::openpgp
