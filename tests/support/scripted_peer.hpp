#pragma once
// A scripted TCP peer for the few cases a real server cannot play (a
// greeting that never comes, a refusal in an odd place): it listens on a
// free port of 127.0.0.1 and runs the script on each accepted connection, one
// after the other, on a thread of its own. Header-only.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/loopback.hpp"

namespace test_support {

class ScriptedPeer {
 public:
  // The script gets the connection and returns when it is done with it; the
  // peer closes it afterwards.
  explicit ScriptedPeer(std::function<void(int fd)> script) : script_(std::move(script)) {
    const LoopbackListener listener = listen_on_loopback(8);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        script_(fd);
        ::close(fd);
      }
    });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int port() const { return port_; }

  // Helpers for scripts: one line up to LF (without CR LF; empty at the end
  // of the stream), and sending text.
  static std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  static void send_text(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

 private:
  std::function<void(int)> script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test_support
