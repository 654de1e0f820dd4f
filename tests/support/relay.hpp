#pragma once
// A TCP relay in front of a real server, for a network that goes away without
// a word: it listens on a free port of 127.0.0.1 and passes bytes both ways
// to the server's port. freeze() stops every connection open at that moment
// (no byte moves either way, both sockets stay open, as behind a dropped
// Wi-Fi or a NAT that forgot them); connections made later pass as before.
// One thread of its own. Header-only.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/loopback.hpp"

namespace test_support {

class FreezingRelay {
 public:
  explicit FreezingRelay(int server_port) : server_port_(server_port) {
    const LoopbackListener listener = listen_on_loopback(16);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { run(); });
  }
  ~FreezingRelay() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  FreezingRelay(const FreezingRelay&) = delete;
  FreezingRelay& operator=(const FreezingRelay&) = delete;

  int port() const { return port_; }
  // Every connection open now stops for good.
  void freeze() { ++frozen_before_; }
  // Connections made through the relay so far.
  int connections() const { return connections_; }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    int generation = 0;
    bool closed = false;
  };

  void accept_one(std::vector<Pair>& pairs) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback_address(server_port_);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(server);
      ::close(client);
      return;
    }
    ++connections_;
    pairs.push_back(Pair{client, server, frozen_before_.load()});
  }

  void run() {
    std::vector<Pair> pairs;
    std::array<char, 65536> buffer{};
    while (!stop_) {
      std::vector<pollfd> waiting{{listener_, POLLIN, 0}};
      std::vector<std::pair<std::size_t, bool>> owners{{0, false}};
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].closed || pairs[i].generation < frozen_before_) continue;
        waiting.push_back({pairs[i].client, POLLIN, 0});
        owners.emplace_back(i, true);
        waiting.push_back({pairs[i].server, POLLIN, 0});
        owners.emplace_back(i, false);
      }
      if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
      if (waiting[0].revents & POLLIN) accept_one(pairs);
      for (std::size_t k = 1; k < waiting.size(); ++k) {
        if (!(waiting[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Pair& pair = pairs[owners[k].first];
        if (pair.closed || pair.generation < frozen_before_) continue;
        const int from = owners[k].second ? pair.client : pair.server;
        const int to = owners[k].second ? pair.server : pair.client;
        const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
        if (got <= 0 || ::send(to, buffer.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) {
          ::close(pair.client);
          ::close(pair.server);
          pair.closed = true;
        }
      }
    }
    for (const Pair& pair : pairs) {
      if (pair.closed) continue;
      ::close(pair.client);
      ::close(pair.server);
    }
  }

  int server_port_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> frozen_before_{0};
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test_support
