#pragma once
// The user's own S/MIME identity: a certificate with its chain and private
// key. Stored sealed as compact JSON with the byte strings as arrays of
// numbers; the reader takes the object in any member order or the array of
// the values in field order.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "offline/store.hpp"
#include "util/result.hpp"

namespace secure::smime {

using Bytes = std::vector<std::uint8_t>;

struct OwnCert {
  Bytes cert;                // end-entity certificate, DER
  std::vector<Bytes> chain;  // further certificates from the issuer of `cert` upwards, DER each
  Bytes key;                 // PKCS#8 PrivateKeyInfo, DER
  bool retired = false;      // kept for decryption, never chosen for signing
  bool operator==(const OwnCert&) const = default;
};

// {"cert":[…],"chain":[[…],…],"key":[…],"retired":false}, no white space.
std::string serialize_own_cert(const OwnCert& record);
// Refuses a repeated member, a missing `cert`, `chain` or `key`, bytes other
// than whole numbers 0 to 255 and anything but white space after the value.
util::Result<OwnCert> read_own_cert(std::span<const std::uint8_t> bytes);

// The own certificates of the store in fingerprint order, retired ones
// included; rows that do not read are left out.
std::vector<OwnCert> own_certs(offline::OfflineStore& store);

}  // namespace secure::smime
