#pragma once
// The composer: recipients as chips, subject, editor, the delayed send menu,
// the hold of a send and the saved-draft line.
#include "../page_helpers.hpp"
#include "mail_view.hpp"

#include <string>

namespace gui_test::composer {

inline constexpr const char* composer = "[data-qm-composer]";
inline constexpr const char* editor = "[data-qm-composer] .qm-editor";
inline constexpr const char* to = "[data-qm-composer] input[aria-label='An']";
inline constexpr const char* subject = "[data-qm-composer] input[aria-label='Betreff']";
inline constexpr const char* send_later = "[data-qm-composer] button[aria-label='Später senden']";
inline constexpr const char* send_later_items = "[data-qm-composer] [role=menuitem]";
inline constexpr const char* send_hold = "[data-qm-send-hold]";
inline constexpr const char* saved_at = "[data-qm-saved-at]";
inline constexpr const char* file_input = "[data-qm-file-input]";
inline constexpr const char* attachments = "[data-qm-attachment]";
inline constexpr const char* pop_out = "[data-qm-composer] [data-qm-popout]";

inline std::string chip(const std::string& address) { return "[data-qm-chip='" + address + "']"; }

// Types the address into "An" and leaves the field, which turns it into a chip.
// The field is left only once the page shows the typed text: leaving it while
// the page still holds that render back would find the field empty. A composer
// that was still setting itself up may have emptied the field under the
// typing; the address is then typed again, as a user would.
inline void add_recipient(WebDriver& driver, const std::string& address) {
  const std::string shown =
      "return document.querySelector(" + nlohmann::json(to).dump() + ").value === " + nlohmann::json(address).dump();
  bool typed = false;
  for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
    ASSERT_TRUE(type_into(driver, to, address));
    typed = driver.wait_for(shown, 5000);
  }
  ASSERT_TRUE(typed);
  driver.execute("document.querySelector(arguments[0]).dispatchEvent(new FocusEvent('focusout', {bubbles: true}))",
                 nlohmann::json::array({to}));
  ASSERT_TRUE(wait_for_element(driver, chip(address)));
}

// Script text that holds the compose window the page opened last (null
// before): the opener keeps the window the composer opens for itself.
inline constexpr const char* popout = "window.__qmPopout";

// From now on every window the page opens is kept as `popout`.
inline void keep_opened_windows(WebDriver& driver) {
  driver.execute(R"JS(
    const open = window.open.bind(window);
    window.__qmPopout = null;
    window.open = (...args) => (window.__qmPopout = open(...args));
  )JS");
}

// Whether `selector` is in the document of the kept compose window.
inline bool in_popout(WebDriver& driver, const std::string& selector, int timeout_ms = 20000) {
  return driver.wait_for(std::string("try { const w = ") + popout +
                             "; return !!w && !w.closed && !!w.document.querySelector(" +
                             nlohmann::json(selector).dump() + "); } catch (e) { return false; }",
                         timeout_ms);
}

// A new mail from the mail view to `address` with `text` as subject.
inline void write_new(WebDriver& driver, const std::string& address, const std::string& text) {
  ASSERT_TRUE(click(driver, mail_view::new_mail));
  ASSERT_TRUE(wait_for_element(driver, editor, 20000));
  add_recipient(driver, address);
  ASSERT_TRUE(type_into(driver, subject, text));
}

}  // namespace gui_test::composer
