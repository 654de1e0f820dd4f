#pragma once
// Shell: the one interface through which the local API and the gateway reach
// the desktop. NoShell is the placeholder the shared state holds until the
// desktop implementation is installed. No operation reports a failure to its
// caller; boolean queries answer false when they cannot tell.

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/notice.hpp"

namespace api {

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void notify(Notice notice) = 0;
  virtual bool ask_notification_permission() = 0;
  virtual std::string notification_permission() = 0;
  virtual void open_notification_settings() = 0;
  virtual void account_signed_out() = 0;
  virtual void set_unread_badge(std::uint32_t count) = 0;
  // Makes the main window dispatch the event "qm:app-events".
  virtual void emit_app_events() = 0;
  virtual bool autostart_enabled() = 0;
  virtual void set_autostart(bool enabled) = 0;
  virtual bool is_default_mail_app() = 0;
  virtual void set_default_mail_app() = 0;
  virtual std::future<nlohmann::json> check_update(std::string channel) = 0;
  virtual std::future<nlohmann::json> install_update() = 0;
  virtual void open_url(std::string_view url) = 0;
  virtual void set_window_titles(std::optional<std::string> label) = 0;
  // Drops the cookies, storage and caches of every window. WebKit does it
  // in the background: the future is ready once it is done.
  virtual std::future<void> clear_browsing_data() = 0;
};

class NoShell : public Shell {
 public:
  void notify(Notice notice) override;
  bool ask_notification_permission() override;
  std::string notification_permission() override;
  void open_notification_settings() override;
  void account_signed_out() override;
  void set_unread_badge(std::uint32_t count) override;
  void emit_app_events() override;
  bool autostart_enabled() override;
  void set_autostart(bool enabled) override;
  bool is_default_mail_app() override;
  void set_default_mail_app() override;
  std::future<nlohmann::json> check_update(std::string channel) override;
  std::future<nlohmann::json> install_update() override;
  void open_url(std::string_view url) override;
  void set_window_titles(std::optional<std::string> label) override;
  std::future<void> clear_browsing_data() override;
};

// "Quelmar Mail", or "Quelmar Mail · <label>" with a label.
std::string window_title(const std::optional<std::string>& label);

}  // namespace api
