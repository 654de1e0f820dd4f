// Failures of the crypto core and the result type that carries them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace crypto {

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
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(CryptoError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const CryptoError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, CryptoError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CryptoError error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  [[nodiscard]] bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  [[nodiscard]] const CryptoError& error() const { return error_; }

 private:
  CryptoError error_;
  bool ok_ = true;
};

}  // namespace crypto
