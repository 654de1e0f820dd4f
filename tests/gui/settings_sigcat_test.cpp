// The settings tabs "Signaturen" and "Kategorien" in the real program against
// the stand-in: a personal signature written in the editor and saved through
// the dialog's footer lands in the device's signature set and in the
// identity; a server account's company signature switches, language and
// own fields; a category renamed and one added reach the preferences copied
// to the server; the last category cannot be removed.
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

class SettingsSigcatTest : public gui_test::SignedInAppTest {
 protected:
  // Opens the mail view in German as a server account, or in device-only mode.
  static void open(bool device_only) {
    json bootstrap{{"user", USER}};
    // The features block is the only difference between the two modes: without it the bootstrap
    // answer carries just the user.
    if (device_only)
      bootstrap["features"] = {{"local", true},
                               {"availability", false},
                               {"limits",
                                {{"passwordMinLength", 12},
                                 {"maxAttachmentMb", 25},
                                 {"personalSignature", true},
                                 {"freebusyExternal", false}}}};
    // Scripted before the navigation, so that the page loading next already gets this answer.
    server_->script(gui_test::json_rule("GET", "/api/app/bootstrap", 200, bootstrap, "", false));
    store("", json::object());
    driver_->navigate("quelmar://localhost/mail");
    // A failed assertion here only leaves open(), which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. The tests below match German labels and would find none of them in
    // another language.
    ASSERT_TRUE(gui_test::use_german(*driver_));
  }

  // Both arguments go through json().dump(), which turns them into quoted JavaScript literals, so
  // quotes and umlauts survive. A missing element counts as not yet there, and the words may be
  // any part of its text.
  static bool wait_for_words(const std::string& selector, const std::string& words) {
    return driver_->wait_for("const e = document.querySelector(" + json(selector).dump() +
                             "); return !!e && e.textContent.includes(" + json(words).dump() + ")");
  }

  // Clicks the enabled button within `within` whose text is `text`.
  static bool click_text(const std::string& within, const std::string& text, int timeout_ms = 10000) {
    // Finding and clicking happen in one script run, so the button cannot change in between, and
    // the first hit ends the wait with a single click. A disabled button counts as absent: the
    // result is then false after the timeout, which a test can use to show that a button is
    // locked.
    return driver_->wait_for("const b = [...document.querySelectorAll(" + json(within + " button").dump() +
                                 ")].find((b) => b.textContent.trim() === " + json(text).dump() +
                                 " && !b.disabled); if (b) b.click(); return !!b;",
                             timeout_ms);
  }
};

TEST_F(SettingsSigcatTest, APersonalSignatureSavedInTheDialogLandsOnTheDeviceAndInTheIdentity) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  // A set left on the device would show up in the editor and break the count of one item further
  // down, so it goes before the tab opens.
  driver_->execute("localStorage.removeItem('vek.signatures:' + arguments[0])", json::array({USER}));
  ASSERT_TRUE(gui_test::open_settings(*driver_, "signature"));
  ASSERT_TRUE(wait_for_words("[data-qm-signature-editor]", "Keine Signatur."))
      << gui_test::text_of(*driver_, "[data-qm-settings-panel]");

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-signature-add]"));
  // The editable area appears only after the click on add, so typing has to wait for it.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-signature-body] [contenteditable=true]"));
  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-signature-name]", "Büro"));
  gui_test::type_into_editor(*driver_, "[data-qm-signature-body]", "Anna Berg, Einkauf");
  // The footer offers saving while the set differs from the saved one.
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-settings-note]", "Nicht gespeichert"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-settings-save]"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-settings-note]", "Gespeichert"))
      << gui_test::text_of(*driver_, "[data-qm-settings]");

  // Device-only mode has no signature service: the set lives in the device's storage.
  const json stored = json::parse(
      driver_->execute("return localStorage.getItem('vek.signatures:' + arguments[0]) || 'null'", json::array({USER}))
          .get<std::string>(),
      nullptr, false);
  // A missing key arrives as the text 'null' and malformed text as a discarded value, since
  // parsing does not throw here. Neither is an object, so both stop the test with a readable
  // message.
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  // Asserted rather than expected, because the lines below index items[0].
  ASSERT_EQ(stored["items"].size(), 1u) << stored.dump();
  EXPECT_EQ(stored["items"][0]["name"], "Büro");
  EXPECT_NE(stored["items"][0]["html"].get<std::string>().find("Anna Berg, Einkauf"), std::string::npos)
      << stored.dump();
  // The test never picks a default: the first signature of an empty set becomes the one for new
  // mails and for replies by itself.
  EXPECT_EQ(stored["defaultNew"], stored["items"][0]["id"]);
  EXPECT_EQ(stored["defaultReply"], stored["items"][0]["id"]);

  // The default for new mails is the identity's signature for other programs.
  const json identity = store("state")["identity"];
  EXPECT_NE(identity.value("htmlSignature", "").find("Anna Berg, Einkauf"), std::string::npos) << identity.dump();
  EXPECT_EQ(identity.value("textSignature", ""), "Anna Berg, Einkauf") << identity.dump();
  // Nothing is left unsaved: closing asks nothing.
  EXPECT_TRUE(click_text("[data-qm-settings]", "Schließen"));
  EXPECT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-settings]')"));
}

TEST_F(SettingsSigcatTest, AServerAccountSetsTheCompanySignatureAndSavesItsFields) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  // One required field without a value and one optional field with a value: the first keeps the
  // dialog's save button locked later, the second shows that an untouched value survives saving.
  store("",
        {{"disclaimerFields",
          {{{"id", "title"},
            {"label", "Titel"},
            {"required", true},
            {"description", "Steht unter dem Namen."},
            {"value", ""}},
           {{"id", "phone"}, {"label", "Telefon"}, {"required", false}, {"description", ""}, {"value", "+49 30 1"}}}}});
  // Only companySignature is dropped, from the general and the account's key, and other
  // preferences stay. A window gets no storage event for its own writes, so the page is told by
  // the custom event.
  driver_->execute(R"JS(
    for (const key of ['qm:mail-prefs', 'qm:mail-prefs:anna@example.org']) {
      const prefs = JSON.parse(localStorage.getItem(key) || '{}');
      delete prefs.companySignature;
      localStorage.setItem(key, JSON.stringify(prefs));
    }
    dispatchEvent(new Event('qm:mail-prefs-changed'));
  )JS");
  // Requests logged before this point are skipped when the log is searched below.
  const std::size_t from = server_->log().size();
  ASSERT_TRUE(gui_test::open_settings(*driver_, "signature"));
  EXPECT_TRUE(
      wait_for_words("[data-qm-settings-panel=signature]",
                     "Ihre Firma verwaltet die Signatur zentral. Sie wird beim Versand automatisch eingefügt."));
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-signature-editor]"));
  // The templates of the page's language; the first one is chosen.
  ASSERT_TRUE(
      driver_->wait_for("const s = document.querySelector('[data-qm-signature-template]'); return !!s && "
                        "s.selectedOptions[0].text === 'Firmensignatur'"));
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-signature-lang]').value"), "de");

  // Each switch is stored at once; "Auch in Antworten" only while "Automatisch einsetzen" is on.
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-signature-replies]"));
  // The replies switch has to be clicked first, since turning this one off takes it off the page.
  // One click on each leaves both stored as false.
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-signature-auto]"));
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-signature-replies]')"));
  // The setter is taken from the prototype to write past any value property that page code may
  // have put on the element itself. The change event bubbles so that handlers further up receive
  // it as well.
  driver_->execute(R"JS(
    const select = document.querySelector('[data-qm-signature-lang]');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'es');
    select.dispatchEvent(new Event('change', {bubbles: true}));
  )JS");
  // The company signature's options belong to the device's part of the preferences.
  const json prefs = json::parse(driver_->execute("return localStorage.getItem('qm:mail-prefs')").get<std::string>());
  EXPECT_EQ(prefs["companySignature"], json({{"auto", false}, {"replies", false}, {"lang", "es"}})) << prefs.dump();
  // The other language asks for its templates.
  bool asked_es = false;
  // The request leaves some time after the change, so the log is fetched afresh every 200 ms for
  // up to ten seconds, and the loop ends early once the request is found.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !asked_es && std::chrono::steady_clock::now() < deadline;) {
    const json log = server_->log();
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i]["path"] != "/api/workspace") continue;
      // A body that is not JSON becomes a discarded value, and the is_object() test keeps it away
      // from the lookups that follow. The data must match as a whole, so a request for the German
      // templates does not count.
      const json body = json::parse(test_support::base64_decode(log[i]["body_b64"].get<std::string>()), nullptr, false);
      if (body.is_object() && body.value("op", "") == "disclaimer.templates" &&
          body["data"] == json({{"email", USER}, {"lang", "es"}, {"pane", "1"}, {"caps", "qr1"}}))
        asked_es = true;
    }
    if (!asked_es) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(asked_es);

  // "Meine Angaben": saving waits for the required field, then sends every value.
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-signature-fields]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-signature-field=title]"));
  EXPECT_TRUE(wait_for_words("[data-qm-signature-fields-dialog]", "Titel (Pflichtfeld)"));
  EXPECT_TRUE(wait_for_words("[data-qm-signature-fields-dialog]", "Steht unter dem Namen."));
  // Half a second is enough here because no click is expected: the required title is still empty.
  // The default timeout would only make the passing case ten seconds slower.
  EXPECT_FALSE(click_text("[data-qm-signature-fields-dialog]", "Speichern", 500));
  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-signature-field=title]", "Dr."));
  ASSERT_TRUE(click_text("[data-qm-signature-fields-dialog]", "Speichern"));
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-signature-fields-dialog]')"));
  const json fields = store("state")["disclaimerFields"];
  ASSERT_EQ(fields.size(), 2u) << fields.dump();
  EXPECT_EQ(fields[0]["value"], "Dr.");
  EXPECT_EQ(fields[1]["value"], "+49 30 1");
}

TEST_F(SettingsSigcatTest, CategoriesRenamedAndAddedAreCopiedToTheServerAndTheLastOneStays) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  // With both category keys gone from either preference entry, the tab falls back to its six
  // default categories, which the row count below relies on.
  driver_->execute(R"JS(
    for (const key of ['qm:mail-prefs', 'qm:mail-prefs:anna@example.org']) {
      const prefs = JSON.parse(localStorage.getItem(key) || '{}');
      delete prefs.categoriesOn;
      delete prefs.categoryNames;
      localStorage.setItem(key, JSON.stringify(prefs));
    }
    dispatchEvent(new Event('qm:mail-prefs-changed'));
  )JS");
  ASSERT_TRUE(gui_test::open_settings(*driver_, "categories"));
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-category-row]').length === 6"));
  const std::size_t from = server_->log().size();

  // Rows are addressed by colour, not by name, so the renamed category is still the blue one and
  // its new name is stored under "blue".
  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-category-row=blue] input", "Steuer"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-category-add]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-category-new-name]"));
  EXPECT_EQ(
      driver_->execute(
          "return document.querySelector('[data-qm-category-colour][aria-checked=true]').dataset.qmCategoryColour"),
      "red");
  // The spaces are deliberate: "  Reisen " has to come back as "Reisen" in the row and in the
  // copied names.
  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-category-new-name]", "  Reisen "));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-category-colour=lime]"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-category-create]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-category-row=lime]"));
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-category-row=lime] input').value"), "Reisen");

  // The preferences reach the server after their short delay.
  const json wanted_on = json::array({"purple", "green", "blue", "orange", "teal", "pink", "lime"});
  json last;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
       std::chrono::steady_clock::now() < deadline;) {
    // Renaming and adding may be sent as separate copies, so the newest one counts. If the wanted
    // list never arrives, the last copy is kept for the failure message.
    const std::vector<json> copies = gui_test::prefs_copies_since(*server_, from);
    if (!copies.empty()) last = copies.back();
    // The object check comes first because value() throws on null, which is what last holds until
    // a copy arrives.
    if (last.is_object() && last.value("categoriesOn", json()) == wanted_on) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(last.is_object()) << "no prefs.set since the tab opened";
  // Array order matters in this comparison: the new category is appended after the six defaults.
  EXPECT_EQ(last["categoriesOn"], wanted_on) << last.dump();
  // Only names that were typed are stored, so the five untouched defaults must not appear here.
  EXPECT_EQ(last["categoryNames"], json({{"blue", "Steuer"}, {"lime", "Reisen"}})) << last.dump();

  // Removing down to one: the last remove button is disabled, and the stored list keeps it.
  for (const char* colour : {"purple", "green", "blue", "orange", "teal", "pink"})
    ASSERT_TRUE(gui_test::click(*driver_, std::string("[data-qm-category-remove=") + colour + "]")) << colour;
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-category-row]').length === 1"));
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-category-remove=lime]').disabled"), true);
  // A scripted click on a disabled button fires no click event, so the stored list and the row
  // must both survive it.
  driver_->execute("document.querySelector('[data-qm-category-remove=lime]').click()");
  const json prefs =
      json::parse(driver_->execute("return localStorage.getItem('qm:mail-prefs:anna@example.org')").get<std::string>());
  EXPECT_EQ(prefs["categoriesOn"], json::array({"lime"})) << prefs.dump();
  EXPECT_EQ(driver_->execute("return document.querySelectorAll('[data-qm-category-row]').length"), 1);
}

}  // namespace
