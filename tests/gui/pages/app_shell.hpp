#pragma once
// The frame around the views: the shell with its rail (or the bottom bar on
// narrow windows), the search box and its suggestions, the user menu with the
// sign-out and its question about waiting mails, the connection notice, and
// the screens the page settles on without a signed-in server.
#include "../page_helpers.hpp"

#include <string>

namespace gui_test::app_shell {

inline constexpr const char* shell = "[data-qm-app-shell]";
inline constexpr const char* rail = "[data-qm-rail]";
inline constexpr const char* rail_avatar = "[data-qm-rail] [data-qm-avatar]";
inline constexpr const char* rail_initials = "[data-qm-rail] [data-qm-avatar='initials']";
inline constexpr const char* bottom_bar = "[data-qm-bottom-bar]";
inline constexpr const char* bottom_items = "[data-qm-bottom-item]";
inline constexpr const char* search = "#qm-search";
inline constexpr const char* user_menu = "[data-qm-user-menu]";
inline constexpr const char* logout = "[data-qm-logout]";
inline constexpr const char* signout_outbox = "[data-qm-signout-outbox]";
inline constexpr const char* connection_notice = "[data-qm-connection-notice]";
inline constexpr const char* offline_notice = "[data-qm-connection-notice=\"offline\"]";
// A screen without a signed-in server: the sign-in probe, the offline probe
// or the start page.
inline constexpr const char* settled_without_server =
    "[data-qm-probe=\"signin\"], [data-qm-probe=\"offline\"], [data-qm-view=\"start\"]";

inline constexpr const char* window_frame = "[data-qm-window-frame]";

// A view ("mail", "calendar", "konten", ...) wherever it shows.
inline std::string view(const std::string& name) { return "[data-qm-view='" + name + "']"; }
// A main view inside the shell.
inline std::string shell_view(const std::string& name) { return std::string(shell) + " " + view(name); }
// A view inside a message window's frame.
inline std::string window_view(const std::string& name) { return std::string(window_frame) + " " + view(name); }
inline std::string suggestion(const std::string& id) { return "[data-qm-suggestion='" + id + "']"; }

inline bool shown(WebDriver& driver, int timeout_ms = 20000) { return wait_for_element(driver, shell, timeout_ms); }

// The user menu's sign-out.
inline bool sign_out(WebDriver& driver) {
  return open_menu(driver, user_menu) && wait_for_element(driver, logout) && click(driver, logout);
}

}  // namespace gui_test::app_shell
