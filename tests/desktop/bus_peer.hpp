#pragma once
// Helpers for tests on the private session bus of private_session.sh: a peer
// process started for the test, and bounded waits.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bus_test {

// Polls the condition until it holds or the time is up; the main context
// of the calling thread is served meanwhile.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The test's own connection to the session bus, held for the process.
inline GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// The Notify calls the test notification server (notification_server.py)
// recorded, oldest first; an empty list while it does not answer.
inline nlohmann::json notification_calls() {
  GVariant* reply =
      g_dbus_connection_call_sync(session_bus(), "org.freedesktop.Notifications", "/test", "com.quelmar.Test", "Calls",
                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return nlohmann::json::array();
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  nlohmann::json value = nlohmann::json::parse(text);
  g_variant_unref(reply);
  return value;
}

// Waits until the test notification server recorded at least `n` Notify
// calls and gives them; fewer (or none) when the time is up.
inline nlohmann::json wait_for_notifications(std::size_t n = 1,
                                             std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  nlohmann::json calls = nlohmann::json::array();
  wait_until(
      [&] {
        calls = notification_calls();
        return calls.size() >= n;
      },
      limit);
  return calls;
}

// Debian's Python, which carries the dbus and gi modules.
inline constexpr const char* system_python = "/usr/bin/python3";

inline bool name_owned(const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned == TRUE;
}

// A peer program that runs while the object lives and owns a bus name.
class Peer {
 public:
  Peer(std::vector<std::string> argv, const char* bus_name) : name_(bus_name) {
    std::vector<gchar*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    started_ = g_spawn_async(
        nullptr, args.data(), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
        nullptr, &pid_, &error);
    if (error != nullptr) g_error_free(error);
  }
  ~Peer() { stop(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool ready() {
    return started_ && wait_until([this] { return name_owned(name_); });
  }

  void stop() {
    if (!started_) return;
    started_ = false;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    wait_until([this] { return !name_owned(name_); });
  }

 private:
  const char* name_;
  GPid pid_ = 0;
  bool started_ = false;
};

}  // namespace bus_test
