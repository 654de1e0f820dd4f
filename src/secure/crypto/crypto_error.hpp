// Failures of the crypto core and the result type that carries them.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.hpp"

namespace secure::crypto {

// The kind number is part of the contract: callers may store or compare it.
enum class CryptoErrorKind : std::uint8_t {
  InvalidData = 0,
  Unsupported = 1,
  NoMatchingRecipient = 2,
  DecryptionFailed = 3,
  InvalidSignature = 4,
  EncryptionFailed = 5,
  SigningFailed = 6,
};

struct CryptoError {
  CryptoErrorKind kind = CryptoErrorKind::InvalidData;
  // Empty for the kinds whose text has no detail.
  std::string detail;

  // The German text shown to the user.
  [[nodiscard]] std::string text() const;

  static CryptoError invalid_data(std::string detail);
  static CryptoError unsupported(std::string detail);
  static CryptoError no_matching_recipient();
  static CryptoError decryption_failed();
  static CryptoError invalid_signature(std::string detail);
  static CryptoError encryption_failed(std::string detail);
  static CryptoError signing_failed(std::string detail);

  friend bool operator==(const CryptoError&, const CryptoError&) = default;
};

// A value or the failure that prevented it.
template <typename T>
using Result = util::Result<T, CryptoError>;

}  // namespace secure::crypto
