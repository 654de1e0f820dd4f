/*
 * Arguments of desktop calls go into vectors guarded by one mutex, while calls without arguments
 * raise atomic counters that can be read without it. The methods that return futures fulfil them
 * before returning, so a caller that waits gets its answer at once. The autostart and default mail
 * settings behave like a small fake desktop: a setter changes what the matching query answers next
 * and is counted as well.
 */
#pragma once
// The desktop as tests see it: every call through api::Shell is recorded,
// queries answer from fields a test may set. Calls may come from any thread;
// a test reads the records once the calls are done (or under `mutex`).

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/shell.hpp"

namespace test_support {

class RecordingShell final : public api::NoShell {
 public:
  void notify(api::Notice notice) override {
    std::lock_guard lock(mutex);
    notices.push_back(std::move(notice));
  }
  bool ask_notification_permission() override {
    // The throw stands for a desktop that cannot answer; a test switches it on and off through the
    // atomic flag while other threads call.
    if (fail_queries) throw std::runtime_error("Abfrage");
    return true;
  }
  std::string notification_permission() override {
    if (fail_queries) throw std::runtime_error("Abfrage");
    return "granted";
  }
  void open_notification_settings() override { ++settings_opened; }
  void account_signed_out() override { ++signed_out; }
  void set_unread_badge(std::uint32_t count) override {
    std::lock_guard lock(mutex);
    badges.push_back(count);
  }
  void emit_app_events() override {
    // The count goes up before the hook runs, so the hook already sees this call in it. The mutex
    // is not held here, which lets the hook lock it and read the records.
    ++signals;
    if (on_app_events) on_app_events();
  }
  bool autostart_enabled() override { return autostart; }
  void set_autostart(bool enabled) override {
    // The value is stored before the count, so a thread that sees the new count also sees the
    // setting. Setting true twice counts as two changes.
    autostart = enabled;
    ++autostart_changes;
  }
  bool is_default_mail_app() override { return default_mail; }
  void set_default_mail_app() override {
    default_mail = true;
    ++default_mail_changes;
  }
  std::future<nlohmann::json> check_update(std::string channel) override {
    std::lock_guard lock(mutex);
    channels.push_back(std::move(channel));
    // The result is copied into the future under the mutex, so a later change of update_result
    // does not reach an answer already given.
    std::promise<nlohmann::json> promise;
    promise.set_value(update_result);
    return promise.get_future();
  }
  std::future<nlohmann::json> install_update() override {
    ++installs;
    std::promise<nlohmann::json> promise;
    // This field is read without the mutex, so a test sets it before another thread can call
    // install_update.
    promise.set_value(install_result);
    return promise.get_future();
  }
  void open_url(std::string_view url) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(url);
  }
  void set_window_titles(std::optional<std::string> label) override {
    std::lock_guard lock(mutex);
    // A call without a label is kept as an empty optional, so it still counts as one entry.
    titles.push_back(std::move(label));
  }
  std::future<void> clear_browsing_data() override {
    ++cleared;
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }

  std::mutex mutex;
  std::vector<api::Notice> notices;
  std::vector<std::uint32_t> badges;
  std::vector<std::string> opened;
  std::vector<std::optional<std::string>> titles;
  std::vector<std::string> channels;                      // of check_update
  nlohmann::json update_result = {{"available", false}};  // what check_update answers
  nlohmann::json install_result = {{"ok", false}};        // what install_update answers
  std::atomic<int> installs{0};                           // install_update calls
  std::function<void()> on_app_events;                    // runs inside each emit_app_events
  std::atomic<long> signals{0};                           // emit_app_events calls
  std::atomic<int> signed_out{0};
  std::atomic<int> cleared{0};
  std::atomic<int> settings_opened{0};
  std::atomic<bool> fail_queries{false};  // the permission queries throw
  std::atomic<bool> autostart{false};
  std::atomic<int> autostart_changes{0};
  std::atomic<bool> default_mail{false};
  std::atomic<int> default_mail_changes{0};
};

}  // namespace test_support
