#pragma once
// The stand-in server's own sign-in page, as the window shows it.
#include "../page_helpers.hpp"

#include <string>

namespace gui_test::server_sign_in {

inline constexpr const char* submit = "#submit";

// Waits until the window shows the sign-in page under `url_prefix`.
inline bool shown(WebDriver& driver, const std::string& url_prefix, int timeout_ms) {
  return driver.wait_for("return document.readyState === 'complete' && location.href.startsWith(" +
                             nlohmann::json(url_prefix).dump() + ")",
                         timeout_ms);
}

// Signs in with the address filled in by the page and the password "geheim".
inline void sign_in(WebDriver& driver) {
  driver.execute(R"JS(
    document.getElementById('password').value = 'geheim';
    document.getElementById('submit').click();
  )JS");
}

// Signs in as `user` with the password "geheim"; the form is sent once this
// script has returned.
inline void sign_in_as(WebDriver& driver, const std::string& user) {
  driver.execute(R"JS(
    document.getElementById('user').value = arguments[0];
    document.getElementById('password').value = 'geheim';
    setTimeout(() => document.getElementById('submit').click(), 0);
  )JS",
                 nlohmann::json::array({user}));
}

// The address the page filled in.
inline nlohmann::json user(WebDriver& driver) { return driver.execute("return document.getElementById('user').value"); }

}  // namespace gui_test::server_sign_in
