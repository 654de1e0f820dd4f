#pragma once
// DesktopShell: the desktop's side of api::Shell on the program's window
// layer. Built once by the setup step; immutable, shared by every thread.
// Window, tray, badge, script, title and browsing-data requests are carried
// out on the main thread; none reports a failure.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/shell.hpp"
#include "api/state.hpp"
#include "desktop/notifications.hpp"
#include "updater/service.hpp"

namespace platform {
class App;
}

namespace desktop {

// The desktop entry id the program registers as mail handler; the launcher
// badge addresses the same id, or the desktop would never show it.
inline constexpr std::string_view desktop_entry_id = "quelmar-mail.desktop";

class DesktopShell final : public api::Shell {
 public:
  // The gateway names the server whose update endpoint is asked.
  DesktopShell(platform::App& app, std::shared_ptr<const NotificationAction> on_action,
               std::shared_ptr<gate::Gate> gate);

  void notify(api::Notice notice) override;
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

 private:
  platform::App& app_;
  const std::shared_ptr<const NotificationAction> on_action_;
  const std::shared_ptr<gate::Gate> gate_;
  // The update the last successful check found; shared with the update jobs.
  const std::shared_ptr<updater::PendingUpdate> pending_update_;
  // This process's installation, taken at start (before any update could
  // replace the program's file).
  const std::shared_ptr<const updater::Installation> installation_;
  // The configured key (the updater plugin's).
  const std::string update_key_;
  // A signal to the page is posted to the main thread and not yet run:
  // further signals join it.
  const std::shared_ptr<std::atomic<bool>> signal_waiting_ = std::make_shared<std::atomic<bool>>(false);
};

// The tray tooltip for an unread count: "Quelmar Mail" or "Quelmar Mail: 5".
std::string unread_tooltip(std::uint32_t count);

// Whether the output of `xdg-mime query default x-scheme-handler/mailto`
// names this program's desktop entry.
bool names_this_program(std::string_view xdg_mime_output);

// Installs the desktop shell into the state in place of the placeholder.
// Main thread, during the setup step.
void install_desktop_shell(platform::App& app, const std::shared_ptr<api::State>& state);

}  // namespace desktop
