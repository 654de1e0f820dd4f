#pragma once
// An OpenPGP key as stored: the armoured text exactly as imported, the
// password that unlocks a secret key, and whether it is secret. Stored
// sealed as compact JSON; the reader takes the object in any member order
// or the array of the three values in field order.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "offline/store.hpp"
#include "util/result.hpp"

namespace secure::openpgp {

struct StoredKey {
  std::string armored;
  std::string password;  // empty for public keys and unprotected secret keys
  bool secret = false;
  bool operator==(const StoredKey&) const = default;
};

// {"armored":"…","password":"…","secret":true}, no white space.
std::string serialize_stored_key(const StoredKey& key);
// `armored` and `secret` required, `password` empty when missing; a repeated
// member or anything but white space after the value makes it unreadable.
util::Result<StoredKey> read_stored_key(std::span<const std::uint8_t> bytes);

// Every own key, then the current account's keys of other people; rows that
// do not read are left out.
std::vector<StoredKey> pgp_keys_for(offline::OfflineStore& store);

}  // namespace secure::openpgp
