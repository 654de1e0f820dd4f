#pragma once
// A value or the failure that prevented it. Used wherever a failure crosses a
// module border: no exceptions leave a module. The failure is a short German
// text by default; a module whose callers tell failures apart by kind names
// its own error type (secure::crypto::CryptoError), which carries its text as well.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace util {

struct Failure {
  std::string text;
};

template <class T, class E = Failure>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The failure; only valid when !ok().
  const E& error() const { return std::get<1>(state_); }
  // The failure text; only valid when !ok().
  const std::string& failure() const requires std::is_same_v<E, Failure> { return error().text; }

 private:
  std::variant<T, E> state_;
};

// Success without a value, or a failure.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // The failure; only valid when !ok().
  const E& error() const { return error_; }
  // The failure text; only valid when !ok().
  const std::string& failure() const requires std::is_same_v<E, Failure> { return error_.text; }

 private:
  E error_;
  bool ok_ = true;
};

}  // namespace util
