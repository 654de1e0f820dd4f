/*
 * Stands in for the desktop with fixed answers: calls that only act do nothing, queries return
 * constants, and futures are ready on return, so a caller that waits on one goes on at once.
 */
#include "api/shell.hpp"

namespace api {
namespace {

// The value is set before the promise is destroyed, so the future yields it instead of a
// broken-promise error.
std::future<nlohmann::json> ready(nlohmann::json value) {
  std::promise<nlohmann::json> promise;
  promise.set_value(std::move(value));
  return promise.get_future();
}

}  // namespace

void NoShell::notify(Notice) {}
bool NoShell::ask_notification_permission() { return true; }
std::string NoShell::notification_permission() { return "granted"; }
void NoShell::open_notification_settings() {}
void NoShell::account_signed_out() {}
void NoShell::set_unread_badge(std::uint32_t) {}
void NoShell::emit_app_events() {}
bool NoShell::autostart_enabled() { return false; }
void NoShell::set_autostart(bool) {}
bool NoShell::is_default_mail_app() { return false; }
void NoShell::set_default_mail_app() {}
std::future<nlohmann::json> NoShell::check_update(std::string) { return ready({{"available", false}}); }
std::future<nlohmann::json> NoShell::install_update() { return ready({{"ok", false}}); }
void NoShell::open_url(std::string_view) {}
void NoShell::set_window_titles(std::optional<std::string>) {}
std::future<void> NoShell::clear_browsing_data() {
  std::promise<void> done;
  done.set_value();
  return done.get_future();
}

// Only nullopt gives the bare name; a present but empty label still gets the separator.
std::string window_title(const std::optional<std::string>& label) {
  if (!label) return "Quelmar Mail";
  return "Quelmar Mail \u00b7 " + *label;
}

}  // namespace api
