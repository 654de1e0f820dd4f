#pragma once
// An open file descriptor with one owner: closed once, when the owner ends
// or when asked (to learn whether the close succeeded).
#include <unistd.h>

#include <string>
#include <system_error>

namespace util {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  // Hands the descriptor to a new owner; this one then holds none.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // True when the descriptor was closed without error (or was never open).
  bool close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

// The system's text for an errno value.
inline std::string os_error_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace util
