#pragma once
// The accounts page: the listed accounts with their state, menu and choice,
// the address form of a further account, and the page's error line.
#include "../page_helpers.hpp"

#include <string>

namespace gui_test::accounts_page {

inline constexpr const char* error = "[data-qm-accounts-error]";
inline constexpr const char* use_other = "[data-qm-use-other]";
inline constexpr const char* email = "#qm-accounts-email";

inline std::string account(const std::string& user) { return "[data-qm-account='" + user + "']"; }
inline std::string choose(const std::string& user) { return account(user) + " [data-qm-account-choose]"; }
inline std::string menu(const std::string& user) { return account(user) + " [data-qm-account-menu]"; }
inline std::string sign_out_item(const std::string& user) {
  return "[data-qm-account-menu-for='" + user + "'] [data-qm-account-signout]";
}

inline void open(WebDriver& driver) { route_to(driver, "/konten"); }

// The form of a further account, filled with `address` and sent.
inline bool add_account(WebDriver& driver, const std::string& address) {
  return wait_for_element(driver, use_other) && click(driver, use_other) && wait_for_element(driver, email) &&
         type_into(driver, email, address) && submit_form(driver, email);
}

}  // namespace gui_test::accounts_page
