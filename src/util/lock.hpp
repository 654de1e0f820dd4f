#pragma once
// Values behind a lock. Each lock carries the German word for what it
// guards. A failure inside a critical section (an exception thrown by the
// code that holds the lock, or a lock that cannot be taken) leaves the
// guarded value in an unknown state; the process then ends at once with the
// lock's text on standard error instead of running on with a broken value.

#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

namespace util {

// Writes the text to standard error and aborts.
[[noreturn]] void fatal(std::string_view text) noexcept;

template <class T>
class Locked {
 public:
  template <class... Args>
  explicit Locked(const char* text, Args&&... args) : text_(text), value_(std::forward<Args>(args)...) {}

  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `f` with the value while holding the lock and returns its result.
  template <class F>
  decltype(auto) with(F&& f) {
    try {
      std::lock_guard<std::mutex> guard(mutex_);
      return std::forward<F>(f)(value_);
    } catch (...) {
      fatal(text_);
    }
  }

  const char* text() const { return text_; }

 private:
  const char* text_;
  std::mutex mutex_;
  T value_;
};

template <class T>
class SharedLocked {
 public:
  template <class... Args>
  explicit SharedLocked(const char* text, Args&&... args) : text_(text), value_(std::forward<Args>(args)...) {}

  SharedLocked(const SharedLocked&) = delete;
  SharedLocked& operator=(const SharedLocked&) = delete;

  template <class F>
  decltype(auto) read(F&& f) const {
    try {
      std::shared_lock<std::shared_mutex> guard(mutex_);
      return std::forward<F>(f)(static_cast<const T&>(value_));
    } catch (...) {
      fatal(text_);
    }
  }

  template <class F>
  decltype(auto) write(F&& f) {
    try {
      std::unique_lock<std::shared_mutex> guard(mutex_);
      return std::forward<F>(f)(value_);
    } catch (...) {
      fatal(text_);
    }
  }

  const char* text() const { return text_; }

 private:
  const char* text_;
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace util
