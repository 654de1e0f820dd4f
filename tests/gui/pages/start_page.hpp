#pragma once
// The start page: the search by mail address, the server typed by hand, and
// the confirmation of the server found.
#include "../page_helpers.hpp"

#include <string>

namespace gui_test::start_page {

inline constexpr const char* ready = "[data-qm-start-ready='1']";
// Carries the page's step in data-qm-app-start ("manual" when it asks for the server).
inline constexpr const char* step = "[data-qm-app-start]";
inline constexpr const char* last_server = "[data-qm-start-last]";
inline constexpr const char* email = "#qm-start-email";
inline constexpr const char* server = "#qm-start-server";
inline constexpr const char* error = "[data-qm-start-error]";
inline constexpr const char* host = "[data-qm-start-host]";
inline constexpr const char* confirm = "[data-qm-start-confirm]";

// Moves the page to the start page and waits until it is ready.
inline bool open(WebDriver& driver) {
  route_to(driver, "/start");
  return wait_for_element(driver, ready);
}

inline bool search_address(WebDriver& driver, const std::string& address) {
  return type_into(driver, email, address) && submit_form(driver, email);
}

inline bool use_server(WebDriver& driver, const std::string& url) {
  return type_into(driver, server, url) && submit_form(driver, server);
}

}  // namespace gui_test::start_page
