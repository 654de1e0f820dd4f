#pragma once
// The mail view: folders, the message list with its rows, sort menu and
// failure row, the reading pane with its actions and the mail's frame, and
// the button of a new mail.
#include "../page_helpers.hpp"

#include <string>
#include <vector>

namespace gui_test::mail_view {

inline constexpr const char* view = "[data-qm-view='mail']";
inline constexpr const char* rows = "[data-qm-row]";
inline constexpr const char* unified = "[data-qm-unified]";
inline constexpr const char* list_scroller = "[data-qm-message-list] [data-qm-virtual-scroller]";
inline constexpr const char* pinned_head = "[data-qm-list-head='pinned']";
inline constexpr const char* page_failed = "[data-qm-page-failed]";
inline constexpr const char* page_failed_text = "[data-qm-page-failed] p";
inline constexpr const char* page_failed_retry = "[data-qm-page-failed] button";
inline constexpr const char* sort_menu = "[data-qm-sort-menu]";
inline constexpr const char* sort_chip = "[data-qm-sort-chip]";
inline constexpr const char* new_mail = "[data-qm-new-mail]";
inline constexpr const char* pane_buttons = "[data-qm-reading-pane] button";
inline constexpr const char* pane_more = "[data-qm-reading-pane] [data-qm-action='more']";
inline constexpr const char* mail_frame = "[data-qm-reading-pane] iframe[data-mail-frame]";
inline constexpr const char* toast = "[data-qm-toast]";
inline constexpr const char* confirm = "[data-qm-confirm]";
inline constexpr const char* row_menu_items = "[data-qm-row-menu] [data-qm-row-menu-item]";
inline constexpr const char* save_search = "[data-qm-save-search]";
inline constexpr const char* saved_searches = "[data-qm-saved-searches]";
inline constexpr const char* add_account = "[data-qm-add-account-entry]";
inline constexpr const char* list_title = "[data-qm-list-title]";

inline std::string row(const std::string& id) { return "[data-qm-row='" + id + "']"; }
inline std::string folder(const std::string& name) { return "[data-qm-folder='" + name + "']"; }
inline std::string sort(const std::string& order) { return "[data-qm-sort='" + order + "']"; }
inline std::string action(const std::string& name) { return "[data-qm-action='" + name + "']"; }
inline std::string menu_action(const std::string& name) { return "[data-qm-menu-action='" + name + "']"; }
inline std::string context_entry(const std::string& id) { return "[data-qm-context-entry='" + id + "']"; }
inline std::string row_menu_item(const std::string& action) { return "[data-qm-row-menu-item='" + action + "']"; }
inline std::string saved_search(const std::string& q) { return "[data-qm-saved-search='" + q + "']"; }
inline std::string remove_search(const std::string& q) { return "[data-qm-remove-search='" + q + "']"; }
// The chip of the shown mail's attachment named `name`.
inline std::string attachment(const std::string& name) {
  return "[data-qm-reading-pane] [data-qm-attachments] a[data-qm-attachment='" + name + "']";
}
inline constexpr const char* attachments_more = "[data-qm-reading-pane] [data-qm-attachments-more]";
inline constexpr const char* attachments_zip = "[data-qm-reading-pane] [data-qm-attachments-zip]";
inline constexpr const char* preview = "[data-qm-preview]";
// The reading pane while it shows the mail `id`.
inline std::string pane(const std::string& id) { return "[data-qm-reading-pane][data-qm-mail-id='" + id + "']"; }

inline void scroll_list_to_end(WebDriver& driver) {
  driver.execute(
      "const s = document.querySelector(arguments[0]); s.scrollTop = s.scrollHeight; s.dispatchEvent(new "
      "Event('scroll'));",
      nlohmann::json::array({list_scroller}));
}

// Clicks the mail's row once it is listed and waits until the pane shows the
// mail with `shown_inside` (an iframe of the mail, an action, ...).
inline bool open_mail(WebDriver& driver, const std::string& id, const std::string& shown_inside) {
  if (!wait_for_element(driver, row(id))) return false;
  click(driver, row(id));
  return wait_for_element(driver, pane(id) + " " + shown_inside, 20000);
}

// Asks for the row's context menu as the right mouse button does; gives the
// texts of the menu's entries once it shows them (empty when it does not).
inline std::vector<std::string> row_menu(WebDriver& driver, const std::string& id) {
  driver.execute(R"JS(
    const row = document.querySelector(arguments[0]);
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2, clientX: r.left + 40, clientY: r.top + 10}));
  )JS",
                 nlohmann::json::array({row(id)}));
  std::vector<std::string> texts;
  if (!wait_for_element(driver, row_menu_items, 5000)) return texts;
  for (const auto& text :
       driver.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)",
                      nlohmann::json::array({row_menu_items})))
    texts.push_back(text.get<std::string>());
  return texts;
}

// Clicks the row with Ctrl held: the row joins the selection.
inline void ctrl_click(WebDriver& driver, const std::string& id) {
  driver.execute(
      "document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', {bubbles: true, ctrlKey: true}))",
      nlohmann::json::array({row(id)}));
}

}  // namespace gui_test::mail_view
