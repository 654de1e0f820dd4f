// The settings tabs that only set preferences, in the real program against
// the stand-in: work days changed in the calendar tab reach the stored
// preferences and the copy on the server, the last work day stays, a meeting
// link without https is not stored; the language chosen in the appearance
// tab survives a restart of the program; a picture drawn in the page and
// chosen as the own photo reaches the server as a JPEG of at most 512 px, and
// removing it clears it there; in a narrow window the dialog opens on the
// list of groups, whose rows lead to their tabs and back.
#include "page_helpers.hpp"
#include "webdriver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

const char* const USER = "anna@example.org";
const char* const USER_PREFS = "qm:mail-prefs:anna@example.org";

class SettingsPanelsTest : public gui_test::SignedInAppTest {
 protected:
  static void open() {
    server_->script(gui_test::json_rule("GET", "/api/app/bootstrap", 200, json{{"user", USER}}, "", false));
    store("", json::object());
    driver_->navigate("quelmar://localhost/mail");
    ASSERT_TRUE(gui_test::use_german(*driver_));
  }

  // Sets the preference `field` of the user to `value` as another tab of the page would.
  static void set_pref(const std::string& field, const json& value) {
    driver_->execute(R"JS(
      const [key, field, value] = arguments;
      const prefs = JSON.parse(localStorage.getItem(key) || '{}');
      prefs[field] = value;
      localStorage.setItem(key, JSON.stringify(prefs));
      dispatchEvent(new Event('qm:mail-prefs-changed'));
    )JS",
                     json::array({USER_PREFS, field, value}));
  }

  static json stored_prefs() {
    return json::parse(driver_->execute("return localStorage.getItem(arguments[0]) || '{}'", json::array({USER_PREFS}))
                           .get<std::string>());
  }

  static bool choose(const std::string& selector, const std::string& value) {
    return driver_->execute(R"JS(
      const [selector, value] = arguments;
      const select = document.querySelector(selector);
      if (!select) return false;
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, value);
      select.dispatchEvent(new Event('change', {bubbles: true}));
      return true;
    )JS",
                            json::array({selector, value})) == true;
  }

  static bool pressed(int day) {
    return driver_->execute("return document.querySelector('[data-qm-work-day=\"" + std::to_string(day) +
                            "\"]').getAttribute('aria-pressed')") == "true";
  }
};

TEST_F(SettingsPanelsTest, WorkDaysReachTheStoredPreferencesAndTheLastOneStays) {
  ASSERT_NO_FATAL_FAILURE(open());
  set_pref("workDays", json::array({1, 2, 3, 4, 5}));
  ASSERT_TRUE(gui_test::open_settings(*driver_, "calendar"));
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-work-day]').length === 7"));
  ASSERT_TRUE(pressed(1));
  const std::size_t from = server_->log().size();

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-work-day=\"1\"]"));  // Monday off
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-work-day=\"6\"]"));  // Saturday on
  ASSERT_TRUE(driver_->wait_for(
      "return document.querySelector('[data-qm-work-day=\"6\"]').getAttribute('aria-pressed') === 'true'"));
  EXPECT_FALSE(pressed(1));
  const json wanted = json::array({2, 3, 4, 5, 6});
  EXPECT_EQ(stored_prefs()["workDays"], wanted) << stored_prefs().dump();

  // The user's preferences are copied to the server after their short delay.
  json last;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
       std::chrono::steady_clock::now() < deadline;) {
    const std::vector<json> copies = gui_test::prefs_copies_since(*server_, from);
    if (!copies.empty()) last = copies.back();
    if (last.is_object() && last.value("workDays", json()) == wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(last.is_object()) << "no prefs.set since the tab opened";
  EXPECT_EQ(last["workDays"], wanted) << last.dump();

  // Down to one day: switching that one off leaves it on.
  for (int day : {2, 3, 4, 5})
    ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-work-day=\"" + std::to_string(day) + "\"]")) << day;
  ASSERT_TRUE(
      driver_->wait_for("return document.querySelectorAll('[data-qm-work-day][aria-pressed=true]').length === 1"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-work-day=\"6\"]"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(pressed(6));
  EXPECT_EQ(stored_prefs()["workDays"], json::array({6})) << stored_prefs().dump();

  // A meeting link over plain http is refused with a hint; an https one is stored.
  ASSERT_TRUE(choose("[data-qm-pref=meetProvider]", "3"));  // Zoom
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-meet-link]"));
  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-meet-link]", "http://zoom.example/j/1"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-meet-link-bad]", "Bitte einen Link mit https:// angeben."));
  EXPECT_EQ(stored_prefs()["meetProvider"], "zoom");
  EXPECT_EQ(stored_prefs().value("meetLink", ""), "") << stored_prefs().dump();
  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-meet-link]", "https://zoom.example/j/1"));
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-meet-link-bad]')"));
  EXPECT_EQ(stored_prefs()["meetLink"], "https://zoom.example/j/1") << stored_prefs().dump();
}

TEST_F(SettingsPanelsTest, InANarrowWindowTheDialogOpensOnTheListWhoseRowsLeadToTheirTabsAndBack) {
  struct WideAgain {
    gui_test::WebDriver& driver;
    ~WideAgain() { driver.set_window_size(1400, 900); }
  } wide_again{*driver_};
  driver_->set_window_size(480, 900);
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(gui_test::open_settings(*driver_, "general", "[data-qm-settings-list]"));
  // The dialog covers the window; the tabs a phone does not offer are left out.
  EXPECT_EQ(driver_->execute("const r = document.querySelector('[data-qm-settings]').getBoundingClientRect(); "
                             "return [r.left, r.top, r.width === innerWidth]"),
            json::array({0, 0, true}));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-settings-row='vacation']"), "Automatische AntwortenAus");
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-settings-row='keys']"));

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-settings-row='vacation']"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-settings-panel='vacation'] [data-qm-vacation-on]"));
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-settings-list]"));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-settings] h2"), "Automatische Antworten");

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-settings-back]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-settings-list]"));
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-settings-panel]"));
}

TEST_F(SettingsPanelsTest, TheLanguageChosenInTheAppearanceTabSurvivesARestart) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(gui_test::open_settings(*driver_, "appearance"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-language]"));
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-language]').value"), "de");

  // The choice reloads the page in English.
  ASSERT_TRUE(choose("[data-qm-language]", "en"));
  ASSERT_TRUE(
      driver_->wait_for("const root = document.getElementById('root'); "
                        "return document.readyState === 'complete' && !!root && root.childElementCount > 0 && "
                        "document.documentElement.lang === 'en'",
                        20000));
  EXPECT_EQ(driver_->execute("return localStorage.getItem('vek_lang')"), "en");

  driver_.reset();  // closes the window, which ends the program
  ASSERT_TRUE(gui_test::program_ended());
  start_program();
  driver_->set_window_size(1400, 900);
  driver_->navigate("quelmar://localhost/mail");
  EXPECT_TRUE(
      driver_->wait_for("const root = document.getElementById('root'); "
                        "return document.readyState === 'complete' && !!root && root.childElementCount > 0 && "
                        "document.documentElement.lang === 'en'",
                        20000))
      << driver_->execute("return document.documentElement.lang").dump();
  ASSERT_TRUE(gui_test::open_settings(*driver_, "appearance"));
  EXPECT_TRUE(
      driver_->wait_for("const s = document.querySelector('[data-qm-language]'); return !!s && s.value === 'en'"));
  driver_->execute("localStorage.removeItem('vek_lang')");
}

TEST_F(SettingsPanelsTest, AnUploadedPhotoIsStoredAsASmallJpegAndRemovingClearsIt) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(gui_test::open_settings(*driver_, "accounts"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-photo-upload]", "Foto hochladen"));

  // A 1200 × 800 PNG made in the page, chosen in the file input.
  const json chosen = driver_->execute_async(R"JS(
    const done = arguments[0];
    const canvas = document.createElement('canvas');
    canvas.width = 1200;
    canvas.height = 800;
    const context = canvas.getContext('2d');
    context.fillStyle = '#2060c0';
    context.fillRect(0, 0, 1200, 800);
    canvas.toBlob((blob) => {
      const files = new DataTransfer();
      files.items.add(new File([blob], 'portrait.png', {type: 'image/png'}));
      const input = document.querySelector('[data-qm-photo-input]');
      input.files = files.files;
      input.dispatchEvent(new Event('change', {bubbles: true}));
      done(blob.type);
    }, 'image/png');
  )JS");
  ASSERT_EQ(chosen, "image/png");

  std::string stored;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
       std::chrono::steady_clock::now() < deadline;) {
    const json photos = store("state")["accountSettings"]["photos"];
    if (photos.contains(USER)) {
      stored = photos[USER].get<std::string>();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(stored.rfind("data:image/jpeg;base64,", 0), 0u) << stored.substr(0, 40);
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-photo-upload]", "Foto ändern"));
  EXPECT_EQ(driver_->execute(
                "return document.querySelector('[data-qm-photo-section] [data-qm-avatar=photo]').getAttribute('src')"),
            stored);

  // The stored picture decodes as 512 × 341: the longer side scaled to 512, the ratio kept.
  const json size = driver_->execute_async(R"JS(
    const [url, done] = arguments;
    const img = new Image();
    img.onload = () => done([img.naturalWidth, img.naturalHeight]);
    img.onerror = () => done(null);
    img.src = url;
  )JS",
                                           json::array({stored}));
  EXPECT_EQ(size, json::array({512, 341}));

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-photo-remove]"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-photo-upload]", "Foto hochladen"));
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-photo-section] [data-qm-avatar=initials]"));
  EXPECT_FALSE(store("state")["accountSettings"]["photos"].contains(USER));
}

}  // namespace
