#pragma once
// A shared state on a throw-away offline.db and a shell that records what
// the commands ask of the desktop.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "api/state.hpp"
#include "commands/dispatch.hpp"

namespace commands_test {

namespace fs = std::filesystem;

class RecordingShell final : public api::NoShell {
 public:
  void notify(api::Notice notice) override {
    std::lock_guard lock(mutex);
    notices.push_back(std::move(notice));
  }
  bool ask_notification_permission() override {
    if (fail_queries) throw std::runtime_error("Abfrage");
    return true;
  }
  std::string notification_permission() override {
    if (fail_queries) throw std::runtime_error("Abfrage");
    return "granted";
  }
  void open_notification_settings() override { ++settings_opened; }
  void set_unread_badge(std::uint32_t count) override { badges.push_back(count); }
  bool autostart_enabled() override { return autostart; }
  void set_autostart(bool enabled) override {
    autostart = enabled;
    ++autostart_changes;
  }
  bool is_default_mail_app() override { return default_mail; }
  void set_default_mail_app() override {
    default_mail = true;
    ++default_mail_changes;
  }
  void open_url(std::string_view url) override { opened.emplace_back(url); }

  std::mutex mutex;
  std::vector<api::Notice> notices;
  std::vector<std::uint32_t> badges;
  std::vector<std::string> opened;
  std::atomic<bool> fail_queries{false};
  int settings_opened = 0;
  bool autostart = false;
  int autostart_changes = 0;
  bool default_mail = false;
  int default_mail_changes = 0;
};

struct Reply {
  int status;
  std::string body;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { make_state(policy::Policy{}); }
  void TearDown() override {
    state_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void make_state(policy::Policy policy) {
    state_.reset();
    if (dir_.empty()) {
      char pattern[] = "/tmp/quelmar-commands-XXXXXX";
      ASSERT_NE(::mkdtemp(pattern), nullptr);
      dir_ = pattern;
    }
    auto store = offline::open_store((dir_ / "offline.db").string(), std::nullopt);
    ASSERT_TRUE(store.ok());
    state_ = std::make_shared<api::State>(std::move(policy), std::make_shared<gate::Gate>(std::nullopt, server::default_server(), nullptr, gate::CookieJar{}, gate::RestingSessions{}, false), store.value(), false);
    shell_ = std::make_shared<RecordingShell>();
    api::install_shell(*state_, shell_);
  }

  Reply call(std::string_view method, std::string_view path, std::string_view body = "") {
    std::vector<std::uint8_t> bytes(body.begin(), body.end());
    api::LocalReply reply = commands::dispatch(*state_, method, path, bytes);
    EXPECT_EQ(reply.headers,
              (api::HeaderList{{"content-type", "application/json"}, {"cache-control", "no-store"}}));
    return {reply.status, std::string(reply.body.begin(), reply.body.end())};
  }
  Reply post(std::string_view name, std::string_view body = "") {
    return call("POST", "/app/" + std::string(name), body);
  }

  fs::path dir_;
  std::shared_ptr<api::State> state_;
  std::shared_ptr<RecordingShell> shell_;
};

}  // namespace commands_test
