#pragma once
// Own identities from PKCS#12 files: the key, its certificate and the chain.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "secure/smime/own_cert.hpp"

namespace secure::smime {

enum class ImportFailure { unreadable, no_key };

// The code the page sees: "unreadable" or "no_key".
std::string_view import_failure_code(ImportFailure failure);

// Reads the file with the password (an empty one is tried as "" and as
// absent). Keys are paired with the certificate of the same localKeyId whose
// public key they match; the chain follows issuer names, each candidate
// taken only when it verifies the signature of the certificate before it.
// Of several paired keys the one with the first friendlyName wins.
std::variant<OwnCert, ImportFailure> import_pkcs12(std::span<const std::uint8_t> file, std::string_view password);

}  // namespace secure::smime
