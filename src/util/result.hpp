#pragma once
// A value or a short German failure text. Used wherever a failure crosses a
// module border: no exceptions leave a module.

#include <string>
#include <utility>
#include <variant>

namespace util {

struct Failure {
  std::string text;
};

template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // The failure text; only valid when !ok().
  const std::string& failure() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Failure> state_;
};

// Success without a value, or a failure text.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure.text)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // The failure text; only valid when !ok().
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
  bool ok_ = true;
};

}  // namespace util
