// The company's views, the mail view, the mailbox import and export dialogs,
// the composer and the settings dialog in English and in Dutch in the real
// program: no text of the German catalogs shows on any of their screens
// (texts, accessible names, titles and placeholders), where the language's
// own catalog words it differently.
#include "page_helpers.hpp"
#include "pages/mail_view.hpp"
#include "tests/importers/files.hpp"
#include "tests/support/command.hpp"
#include "webdriver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

// Every catalog text as {key, de, en, nl} (tests/gui/catalog_texts.mjs).
json catalog_entries() {
  const std::string source = QUELMAR_SOURCE_DIR;
  // Both paths are quoted for the shell, so a source directory with spaces in its name still
  // works.
  const test_support::CommandOutcome done =
      test_support::run_command("node " + test_support::shell_quote(source + "/tests/gui/catalog_texts.mjs") + " " +
                                    test_support::shell_quote(source + "/web"),
                                120);
  // A non-fatal check, because the ASSERT macros can only be used in functions that return void.
  EXPECT_EQ(done.status, 0) << done.out;
  // With exceptions turned off, unreadable output gives a discarded value, which is not an array
  // and so fails the check in SetUpTestSuite.
  return json::parse(done.out, nullptr, false);
}

// The German texts that must not show in `language`: those its own catalog
// words otherwise, unless the language uses the same words for another key.
std::vector<std::string> german_only(const json& entries, const std::string& language) {
  // All the words the language itself uses, under whatever key. If one key had "Text" in German
  // and "Body" in English while another key had "Text" in English, finding "Text" on an English
  // page would prove nothing, so it is left out.
  std::set<std::string> own;
  for (const json& e : entries) own.insert(e[language].get<std::string>());
  std::set<std::string> found;
  for (const json& e : entries) {
    const std::string german = e["de"];
    // For "de" the two sides are the same entry, so the result is empty; a German page therefore
    // has to be checked against another language's list. The set also drops German texts that
    // several keys share.
    if (german != e[language].get<std::string>() && !own.count(german)) found.insert(german);
  }
  return {found.begin(), found.end()};
}

// The German texts shown inside the elements found by `roots`: a text node,
// an element's whole text or an accessible name, title or placeholder that
// is a German text (a count placeholder matches a number, others anything),
// or holds a longer one. Text marked with another language (a language named
// in its own words) is left out.
const char* const kGermanOnScreen = R"JS(
  const [roots, german] = arguments;
  const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const placeholder = /\{([A-Za-z0-9_]+)\}/g;
  // A text that is little more than placeholders would match anything.
  const checks = german.filter((text) => text.replace(placeholder, '').trim().length >= 3).map((text) => {
    const trimmed = text.trim();
    const parts = trimmed.split(placeholder).filter((_, i) => i % 2 === 0);
    const names = [...trimmed.matchAll(placeholder)].map((m) => m[1]);
    const pattern = parts.map(escape).reduce((all, part, i) => all + (i === 0 ? '' : names[i - 1] === 'n' ? '[0-9][0-9.,\\s]*' : '[\\s\\S]+?') + part, '');
    return {
      text,
      whole: new RegExp('^' + pattern + '$'),
      inside: parts.map((p) => p.trim()).filter((p) => p.length >= 12),
    };
  });
  const pieces = [];
  const long = [];
  for (const selector of roots) {
    for (const root of document.querySelectorAll(selector)) {
      long.push(root.innerText);
      const page = document.documentElement.lang;
      const foreign = (el) => !!el && el.closest('[lang]') !== null && el.closest('[lang]').lang !== page;
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node; (node = walker.nextNode()); ) if (!foreign(node.parentElement)) pieces.push(node.textContent.trim());
      for (const el of [root, ...root.querySelectorAll('*')]) {
        if (foreign(el)) continue;
        pieces.push(el.textContent.trim());
        for (const name of ['aria-label', 'aria-description', 'title', 'placeholder', 'alt']) {
          const value = el.getAttribute(name);
          if (value) pieces.push(value.trim());
        }
      }
    }
  }
  const shown = new Set(pieces.filter(Boolean));
  const found = [];
  for (const check of checks) {
    if ([...shown].some((piece) => check.whole.test(piece)) || check.inside.some((part) => long.some((l) => l.includes(part)))) found.push(check.text);
  }
  return found;
)JS";

class LanguagesTest : public gui_test::SignedInAppTest {
 protected:
  static void SetUpTestSuite() {
    // Loaded once for the suite, since it takes a Node run, and freed in TearDownTestSuite.
    entries_ = new json(catalog_entries());
    // An empty or cut-off catalog would leave nothing to look for and let every screen pass, so a
    // low count stops the suite here.
    ASSERT_TRUE(entries_->is_array() && entries_->size() > 500) << entries_->dump().substr(0, 300);
    // A Thunderbird profile with a signature and a rule, so the import from other programs has something to list.
    const std::filesystem::path profile =
        std::filesystem::path(std::getenv("HOME")) / ".thunderbird" / "languages.default";
    importers_test::write_file(profile / "prefs.js", "user_pref(\"mail.identity.id1.htmlSigText\", \"Anna\");\n");
    // The rule's and folder's names are English, so that the user's own data is not mistaken for a
    // German catalog text. The "%40" in the folder's address is an encoded "@".
    importers_test::write_file(profile / "ImapMail" / "imap.example.org" / "msgFilterRules.dat",
                               "name=\"Invoices\"\nenabled=\"yes\"\naction=\"Move to folder\"\n"
                               "actionValue=\"imap://anna%40example.org@imap.example.org/INBOX/Invoices\"\n"
                               "condition=\"AND (subject,contains,Invoice)\"\n");
    // This static method hides the one of the base class, so the base's setup has to be called
    // explicitly. The profile is written before that, so it is in place when the program starts.
    SignedInAppTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    SignedInAppTest::TearDownTestSuite();
    delete entries_;
  }

  // Opens `path` in `language` and waits until the reloaded page has rendered.
  static void open(const std::string& path, const std::string& language) {
    // The page has to be loaded first, because localStorage belongs to the origin of the page that
    // is open.
    driver_->navigate("quelmar://localhost" + path);
    ASSERT_TRUE(gui_test::page_rendered(*driver_, 20000));
    // The marker on window disappears with the old page. Without it the wait below could be
    // satisfied by the page that is about to be replaced. The language is stored before the
    // reload, so the new page starts with it.
    driver_->execute(
        "window.__qmBeforeReload = true; localStorage.setItem('vek_lang', arguments[0]); location.reload();",
        json::array({language}));
    // Needs the new document, rendered content and the wanted lang attribute all at once. The
    // script on the screen compares marked text with that attribute, so it must be right before a
    // check runs. Dumping the language as JSON gives a quoted JavaScript string.
    ASSERT_TRUE(
        driver_->wait_for("const root = document.getElementById('root'); return !window.__qmBeforeReload && "
                          "document.readyState === 'complete' && "
                          "!!root && root.childElementCount > 0 && document.documentElement.lang === " +
                              json(language).dump(),
                          20000));
  }

  // Waits until the text inside `selector` stays the same for half a second.
  static void settle(const std::string& selector) {
    std::string before;
    // At most 40 readings 250 ms apart, about ten seconds. After that the method returns without
    // failing, and the check that follows runs on whatever is shown.
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const std::string now = gui_test::text_of(*driver_, selector);
      // The first two rounds never return, so the earliest return is after the third reading, at
      // about 750 ms. This keeps an area that is still empty from counting as settled at once. An
      // element marked as loading also holds the wait, even if the text stands still.
      if (i > 1 && now == before && !gui_test::present(*driver_, selector + " [data-qm-loading]")) return;
      before = now;
    }
  }

  // The German texts now shown inside `roots` for a page in `language`.
  static std::vector<std::string> german_shown(const std::vector<std::string>& roots, const std::string& language) {
    // The two array elements arrive in the script as its roots and german arguments. What comes
    // back are the catalog's own texts with their placeholders unfilled, not the words as they
    // stand on the page.
    const json found = driver_->execute(kGermanOnScreen, json::array({roots, german_only(*entries_, language)}));
    return found.get<std::vector<std::string>>();
  }

  static bool click_text(const std::string& within, const std::string& text) {
    return driver_->wait_for("const b = [...document.querySelectorAll(" + json(within + " button").dump() +
                             ")].find((b) => b.textContent.trim() === " + json(text).dump() +
                             " && !b.disabled); if (b) b.click(); return !!b;");
  }

  // The number goes into the id, so archived(1, ...) is the row that the tests address as "a1".
  static json archived(int n, const std::string& status) {
    return {{"id", "a" + std::to_string(n)},
            {"subject", "Quarterly report " + std::to_string(n)},
            {"from_address", "sender" + std::to_string(n) + "@example.org"},
            {"sent_at", "2026-01-05T09:00:00Z"},
            {"mailbox", "anna@example.org"},
            {"text_extraction_status", status},
            {"text", "Body"}};
  }

  // Seeds the company's services with something on every screen.
  static void seed() {
    json mails = json::array();
    // With the unnamed mail below this makes 52, two more than the 50 rows the archive shows at
    // first, so there is a further page to load.
    for (int n = 1; n <= 51; ++n) mails.push_back(archived(n, "done"));
    // No sender, no subject and text extraction still pending: this brings the archive's wording
    // for missing values and unfinished work into the check.
    json unnamed = archived(52, "pending");
    unnamed["from_address"] = "";
    unnamed["subject"] = "";
    mails.push_back(unnamed);
    // Index 0 is the mail "a1", the row that company_views_in() opens.
    mails[0]["attachments"] = json::array({"statement.pdf"});
    // The first attachment is marked as a protected PDF, which is what leads to the password form.
    // The second has no file name, so the view has to deal with that case too.
    mails[0]["content"] = {
        {"headers", json::array()},
        {"safeHtml", ""},
        {"text", "Body"},
        {"attachments",
         json::array(
             {{{"filename", "statement.pdf"},
               {"size", 2048},
               {"contentType", "application/pdf"},
               {"pdfProtected", true}},
              {{"filename", ""}, {"size", 12}, {"contentType", "text/plain"}, {"contentBase64", "aGVsbG8="}}})}};
    // The distant expiry date keeps this transfer valid for as long as the test is likely to be
    // run. It lists one name for two files, so the names alone do not account for the count.
    const json transfer = {{"id", "t1"},
                           {"subject", "Plans"},
                           {"names", {"a.pdf"}},
                           {"fileCount", 2},
                           {"bytes", 4096},
                           {"recipients", {"ben@example.org"}},
                           {"expiresAt", "2099-01-01T12:00:00Z"}};
    // The counterpart with every optional value empty and an early expiry date, for the texts
    // shown when something is missing.
    const json expired = {{"id", "t2"},
                          {"subject", ""},
                          {"names", json::array()},
                          {"fileCount", 0},
                          {"bytes", 0},
                          {"recipients", json::array()},
                          {"expiresAt", "2026-01-01T12:00:00Z"}};
    // Three states and three kinds of origin: a file, an IMAP server and a source mailbox. The
    // import step waits for "i3", the last of them.
    const json jobs = json::array({{{"id", "i1"}, {"status", "running"}, {"fileName", "old.pst"}},
                                   {{"id", "i2"}, {"status", "failed"}, {"imapHost", "imap.example.org"}},
                                   {{"id", "i3"}, {"status", "completed"}, {"sourceMailbox", "anna@example.com"}}});
    // Fills all services in one call. Lists of objects are written with json::array, because bare
    // braces around pairs that begin with a string would be read as an object. The request "r1"
    // and the device "d1" without an address are also needed by the last test, which looks for the
    // German texts belonging to them. A change to these values can therefore break tests in more
    // than one language.
    store("",
          {{"generate", 1},
           {"archive",
            {{"mailboxes", {"anna@example.org", "sales@example.org"}},
             {"restore", {{"allowed", true}}},
             {"mails", mails},
             {"truncated", true}}},
           {"overview",
            {{"transfers", {transfer, expired}},
             {"pools", json::array({{{"id", "p1"}, {"name", "Team"}, {"fileCount", 3}, {"memberCount", 1}}})},
             {"portalUrl", "https://portal.example.org"}}},
           {"admin",
            {{"state",
              {{"admin", true},
               {"requests",
                json::array(
                    {{{"id", "r1"}, {"who", "ben@example.org"}, {"sender", "x@example.com"}, {"subject", "Invoice"}}})},
               {"portalUrl", "https://portal.example.org"},
               {"policy", {{"deviceApproval", "admin"}, {"deviceDecrypt", true}, {"updateChannel", "stable"}}}}},
             {"devices",
              json::array({{{"id", "d1"}, {"email", ""}, {"platform", "ios"}, {"name", "Pixel"}, {"status", "pending"}},
                           {{"id", "d2"},
                            {"email", "ben@example.org"},
                            {"platform", "other"},
                            {"name", ""},
                            {"status", "active"}}})}}},
           {"imports", {{"jobs", jobs}, {"microsoft", false}}},
           {"exports",
            {{"jobs", json::array({{{"id", "e1"},
                                    {"format", "zip"},
                                    {"created_at", "2026-03-04T10:00:00Z"},
                                    {"status", "completed"},
                                    {"parts", 2}},
                                   {{"id", "e2"},
                                    {"format", "pst"},
                                    {"created_at", "2026-03-05T10:00:00Z"},
                                    {"status", "failed"},
                                    {"parts", 0}}})}}}});
  }

  // Compares with an empty list, so a failure prints the German texts that were found. It is not
  // fatal: the walk goes on, and one run reports the leftovers of all the screens it reaches.
  static void expect_no_german(const std::vector<std::string>& roots, const std::string& language,
                               const std::string& screen) {
    EXPECT_EQ(german_shown(roots, language), std::vector<std::string>()) << screen << " in " << language;
  }

  // Archive, files and administration are opened as pages of their own; the import and export
  // dialogs then open on top of the administration page. Each question or dialog is closed, and
  // its disappearance awaited, before the next step, so that no check reads a screen left over
  // from the step before. Buttons are found by attribute, class or position, since their labels
  // change with the language.
  static void company_views_in(const std::string& language) {
    seed();
    // Archive: the hits with a further page and the filters, then a mail with its attachments and the unlock form.
    ASSERT_NO_FATAL_FAILURE(open("/archive", language));
    // The first page of the 52 seeded mails. Waiting for the exact number also makes sure that the
    // list is complete before the filters are opened.
    ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-archive-row]').length === 50", 20000));
    driver_->click("[data-qm-view=archive] form button[aria-expanded]");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-filters]"));
    expect_no_german({"[data-qm-view=archive]"}, language, "archive hits");
    // The element with this class loads the further page: 50 rows become 52. If the view's styling
    // changes, this selector has to follow.
    driver_->click("[data-qm-view=archive] .m-4");
    ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-archive-row]').length === 52", 15000));
    driver_->click("[data-qm-archive-row=a1]");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-attachment='statement.pdf']", 15000));
    // Unfolds the unlock form of the protected PDF; the wait below looks for its password field.
    driver_->click("[data-qm-archive-attachment='statement.pdf'] button[aria-expanded]");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-attachment] input[type=password]"));
    settle("[data-qm-view=archive]");
    expect_no_german({"[data-qm-view=archive]"}, language, "archived mail");

    // Secure files: transfers, pools, the question before withdrawing.
    ASSERT_NO_FATAL_FAILURE(open("/files", language));
    // Waits for the second transfer, although the first one is clicked, so that the expired entry
    // is on the screen when it is checked.
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-transfer=t2]", 20000));
    driver_->click("[data-qm-transfer=t1] button");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-confirm]"));
    // The question is given as a root of its own, so it is covered even if it is rendered outside
    // the view.
    expect_no_german({"[data-qm-view=files]", "[data-qm-confirm]"}, language, "files");
    // Escape dismisses the question without confirming it, so the transfer is not withdrawn. The
    // event bubbles, so listeners on window receive it as well.
    driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-confirm]')"));

    // Administration: a request, devices (one without address), the policy, the question before blocking.
    ASSERT_NO_FATAL_FAILURE(open("/admin", language));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-admin-policy]", 20000));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-device=d1]"));
    // Takes the device's last button by its position; it is the one that leads to the question
    // before blocking.
    driver_->execute("[...document.querySelectorAll('[data-qm-device=d1] button')].at(-1).click()");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-confirm]"));
    expect_no_german({"[data-qm-view=admin]", "[data-qm-confirm]"}, language, "admin");
    driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-confirm]')"));

    // Import: every kind of source and the jobs; export: formats and jobs.
    driver_->execute("dispatchEvent(new CustomEvent('qm:account-action', {detail: 'import'}))");
    // The last seeded job is awaited, so the job list is filled before the first source is
    // checked.
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-import-job=i3]", 15000));
    for (const char* source : {"microsoft", "google", "other", "file"}) {
      driver_->click(std::string("[data-qm-import-source=") + source + "]");
      // The script has no element to wait for that is common to all four sources, so a short pause
      // lets the dialog switch over.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      expect_no_german({"[data-qm-import-dialog]"}, language, std::string("import from ") + source);
    }
    driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    // The import dialog must be gone before the event for the export dialog is sent.
    ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-import-dialog]')"));
    driver_->execute("dispatchEvent(new CustomEvent('qm:account-action', {detail: 'export'}))");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-export-job=e2]", 15000));
    expect_no_german({"[data-qm-export-dialog]"}, language, "export");
    driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
  }

  // The mail view: a conversation with a reply in the sent folder, the
  // category filter's menu with a built-in name stored in German, and the
  // bulk bar of a selection.
  static void mail_view_in(const std::string& language, const std::string& sent, const std::string& invoices,
                           const std::string& selected) {
    // Marks "s1" as an answer to the message id of "q1"; this is how the sent mail comes to be
    // shown below the open one.
    const json thread = {{"In-Reply-To", "<q1@seed.example>"}, {"References", "<q1@seed.example>"}};
    // Without the store's own folder "Projekte": a name the user gave, which a catalog also holds.
    store("", {{"without", json::array({"projekte"})},
               {"mails", json::array({{{"id", "q1"},
                                       {"subject", "Quarterly plan"},
                                       {"text", "The plan for next quarter."},
                                       {"minutesAgo", 30},
                                       {"keywords", json::array({"qm-cat-blue"})}},
                                      {{"id", "s1"},
                                       {"mailbox", "sent"},
                                       {"from", json::array({"Anna Berg", "anna@example.org"})},
                                       {"subject", "Re: Quarterly plan"},
                                       {"text", "Thanks, looks good."},
                                       {"minutesAgo", 10},
                                       {"headers", thread}},
                                      {{"id", "o1"}, {"subject", "Lunch"}, {"text", "Noon?"}, {"minutesAgo", 20}}})}});
    // Loads the program's page first, so that the script below writes to the localStorage of its
    // origin.
    driver_->navigate("quelmar://localhost/mail");
    // Stores the category's name in German, as if it had been saved while the program ran in that
    // language. Existing preferences are read and extended, not replaced. This has to happen
    // before open(), whose reload makes the page read them afresh.
    driver_->execute(R"JS(
      const key = 'qm:mail-prefs:anna@example.org';
      const prefs = JSON.parse(localStorage.getItem(key) || '{}');
      prefs.categoriesOn = ['blue'];
      prefs.categoryNames = {blue: 'Rechnungen'};
      localStorage.setItem(key, JSON.stringify(prefs));
    )JS");
    ASSERT_NO_FATAL_FAILURE(open("/mail", language));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-row='q1']", 20000))
        << gui_test::text_of(*driver_, "#root").substr(0, 300);

    // The open mail with its reply from the sent folder below it.
    gui_test::click(*driver_, "[data-qm-row='q1']");
    // One selector demands both that the pane shows "q1" and that the reply is listed in it, so a
    // pane still showing another mail does not satisfy it.
    ASSERT_TRUE(gui_test::wait_for_element(
        *driver_, "[data-qm-reading-pane][data-qm-mail-id='q1'] [data-qm-context-entry='s1']", 20000));
    // Checks for the right word as well: the absence of German alone would also hold for an empty
    // label.
    EXPECT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-context-entry='s1'] [data-qm-context-folder]", sent));
    settle("[data-qm-view=mail]");
    expect_no_german({"[data-qm-view=mail]"}, language, "open conversation");

    // The category filter's menu: the stored German default shows in the page's language.
    ASSERT_TRUE(gui_test::open_menu(*driver_, "[data-qm-category-filter]"));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-category-choice='blue']"));
    // The name was stored as "Rechnungen" but must appear as "Invoices" or "Facturen", so a
    // built-in name is translated when it is shown.
    EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-category-choice='blue']"), invoices);
    // The menu is named as a second root, so its entries are checked wherever in the document it
    // is rendered.
    expect_no_german({"[data-qm-view=mail]", "[role=menu]"}, language, "category filter");
    driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    // The menu has to be closed before the rows are clicked, or it could take the first click for
    // itself.
    ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-category-choice]')"));

    // Two mails selected: the bulk bar in place of the list's header.
    gui_test::mail_view::ctrl_click(*driver_, "q1");
    // With "q1" from the line above this makes two selected mails, the number in the expected text
    // "2 selected".
    gui_test::mail_view::ctrl_click(*driver_, "o1");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-bulk-bar]"));
    EXPECT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-bulk-count]", selected));
    expect_no_german({"[data-qm-view=mail]"}, language, "bulk bar");
    // Drops the selection again, since the same page session serves the tests that follow.
    gui_test::click(*driver_, "[data-qm-bulk-clear]");
  }

  // Clicks `selector` once it is there and can be pressed.
  static bool press(const std::string& selector) {
    // The wait repeats its script until it returns true. It clicks only in the round that finds
    // the element enabled, and that round ends the wait, so there is one click. An element without
    // a disabled property counts as enabled.
    return gui_test::wait_for_element(*driver_, selector) &&
           driver_->wait_for("const e = document.querySelector(" + json(selector).dump() +
                             "); if (e && !e.disabled) e.click(); return !!e && !e.disabled;");
  }

  // The composer: a recipient, the options, the send-later menu and chooser,
  // the attach menu and the question before sending without a subject.
  static void composer_in(const std::string& language) {
    seed();
    ASSERT_NO_FATAL_FAILURE(open("/mail", language));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-row]", 20000));
    // Uses press() and not a plain click, since a button can be on the page before it is enabled.
    ASSERT_TRUE(press("[data-qm-new-mail]"));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-composer] .qm-editor", 20000));
    // The recipient field's accessible name is translated, so it is found by exclusion: a labelled
    // input that is neither Cc nor Bcc, names that are the same in both languages tested.
    const std::string to = "[data-qm-composer] input[aria-label]:not([aria-label=Cc]):not([aria-label=Bcc])";
    ASSERT_TRUE(gui_test::type_into(*driver_, to, "ben@example.org"));
    // Leaving the field turns the typed address into a chip. The later question about the subject
    // depends on this, because a mail needs a recipient before it can be sent.
    driver_->execute("document.querySelector(arguments[0]).dispatchEvent(new FocusEvent('focusout', {bubbles: true}))",
                     json::array({to}));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-chip='ben@example.org']"));
    settle("[data-qm-composer]");
    expect_no_german({"[data-qm-composer]"}, language, "composer");

    ASSERT_TRUE(press("[data-qm-composer] [data-qm-options-button]"));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-options]"));
    // The options stay part of the composer, so the same root covers them.
    expect_no_german({"[data-qm-composer]"}, language, "composer options");
    ASSERT_TRUE(press("[data-qm-composer] [data-qm-send-later]"));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-composer] [role=menu] [role=menuitem]"));
    expect_no_german({"[data-qm-composer]"}, language, "send later");
    // The last but one item opens the date and time chooser.
    driver_->execute("[...document.querySelectorAll('[data-qm-composer] [role=menu] [role=menuitem]')].at(-2).click()");
    // The time field exists only once the chooser is open, which makes it a sign that the right
    // menu item was clicked without reading its translated label.
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-composer] input[type=time]"));
    expect_no_german({"[data-qm-composer]"}, language, "send later chooser");

    ASSERT_TRUE(gui_test::open_menu(*driver_, "[data-qm-composer] [data-qm-attach-menu]"));
    // Waits for several entries, so that the check does not run on a menu that is still being
    // built.
    ASSERT_TRUE(
        driver_->wait_for("return document.querySelectorAll('[data-qm-composer] [role=menuitem]').length >= 3"));
    expect_no_german({"[data-qm-composer]"}, language, "attach menu");
    // Sent to the focused element and not to the document, so that the open menu gets the key
    // before anything around it does.
    driver_->execute(
        "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    // The button's aria-expanded attribute tells that the menu has closed. Until then it could lie
    // over the send button.
    ASSERT_TRUE(driver_->wait_for(
        "return !document.querySelector('[data-qm-composer] [data-qm-attach-menu][aria-expanded=true]')"));

    // Sending without a subject asks first.
    ASSERT_TRUE(press("[data-qm-composer] [data-qm-send]"));
    // No subject was ever typed, so pressing send must bring up this question. It is left
    // unanswered, so no mail goes out; the next test loads the page anew.
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-composer] [role=alertdialog]"));
    expect_no_german({"[data-qm-composer]"}, language, "send without subject");
  }

  // The settings dialog's automatic reply, which shows the composer's editor with its toolbar.
  static void settings_editor_in(const std::string& language) {
    store("", {{"generate", 1}});
    ASSERT_NO_FATAL_FAILURE(open("/mail", language));
    ASSERT_TRUE(gui_test::open_settings(*driver_, "vacation"));
    // Waits for a button inside the toolbar, because the editor may appear later than the panel
    // around it.
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-vacation-body] [role=toolbar] button", 20000));
    settle("[data-qm-settings]");
    // Looks at the editor's area alone; settings_in() covers the dialog as a whole.
    expect_no_german({"[data-qm-vacation-body]"}, language, "settings editor");
  }

  static void settings_in(const std::string& language) {
    store("", {{"generate", 1}});
    ASSERT_NO_FATAL_FAILURE(open("/mail", language));
    ASSERT_TRUE(gui_test::open_settings(*driver_, "general"));
    // The tabs are read from the page, so a tab added later is checked without a change here. The
    // names come from an attribute, which does not depend on the language.
    const std::vector<std::string> tabs =
        driver_
            ->execute(
                "return [...document.querySelectorAll('[data-qm-settings-tab]')].map((t) => "
                "t.getAttribute('data-qm-settings-tab'))")
            .get<std::vector<std::string>>();
    // Keeps an empty or half-built tab list from passing the loop below without checking anything.
    ASSERT_GT(tabs.size(), 10u);
    for (const std::string& tab : tabs) {
      // The tab list scrolls inside the dialog: a tab below its fold is brought into view first, as a user scrolls to
      // it.
      const std::string selector = "[data-qm-settings-tab='" + tab + "']";
      driver_->execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})",
                       json::array({selector}));
      driver_->click(selector);
      // The panel carries the same name as its tab, so this waits for the new panel and not the
      // one shown before. The tab's name is printed on failure, as the loop reaches this line many
      // times.
      ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-settings-panel='" + tab + "']")) << tab;
      settle("[data-qm-settings]");
      expect_no_german({"[data-qm-settings]"}, language, "settings tab " + tab);
    }
    // The import from other programs, with what the scan found.
    driver_->execute("document.querySelector('[data-qm-settings-tab=app]').scrollIntoView({block: 'center'})");
    // Goes back to this tab, because the loop has ended on whichever tab comes last in the list.
    driver_->click("[data-qm-settings-tab=app]");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-import-open]", 20000));
    driver_->click("[data-qm-import-open]");
    // This source appears only if the scan has found the Thunderbird profile that SetUpTestSuite
    // wrote.
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-import-source='thunderbird']", 20000));
    settle("[data-qm-import]");
    expect_no_german({"[data-qm-import]"}, language, "import from other programs");
    driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
  }

  // Null until SetUpTestSuite has run. Being inline, the static member needs no separate
  // definition outside the class.
  static inline json* entries_ = nullptr;
};

// A fatal failure inside a helper only leaves that helper. That is enough here, because the call
// is the whole test.
TEST_F(LanguagesTest, TheCompanyViewsAndTheTransferDialogsShowNoGermanInEnglish) { company_views_in("en"); }

TEST_F(LanguagesTest, TheCompanyViewsAndTheTransferDialogsShowNoGermanInDutch) { company_views_in("nl"); }

// After the language come the expected name of the sent folder, the translated category name and
// the text of the bulk bar, each of them looked for on the page.
TEST_F(LanguagesTest, TheMailViewShowsNoGermanInEnglish) { mail_view_in("en", "Sent", "Invoices", "2 selected"); }

TEST_F(LanguagesTest, TheMailViewShowsNoGermanInDutch) {
  mail_view_in("nl", "Verzonden", "Facturen", "2 geselecteerd");
}

TEST_F(LanguagesTest, TheComposerShowsNoGermanInEnglish) { composer_in("en"); }

TEST_F(LanguagesTest, TheComposerShowsNoGermanInDutch) { composer_in("nl"); }

TEST_F(LanguagesTest, TheEditorInTheSettingsShowsNoGermanInEnglish) { settings_editor_in("en"); }

TEST_F(LanguagesTest, TheEditorInTheSettingsShowsNoGermanInDutch) { settings_editor_in("nl"); }

TEST_F(LanguagesTest, TheSettingsDialogShowsNoGermanInEnglish) { settings_in("en"); }

TEST_F(LanguagesTest, TheSettingsDialogShowsNoGermanInDutch) { settings_in("nl"); }

// The check itself: the same screen in German shows the German texts it looks for.
TEST_F(LanguagesTest, TheCheckFindsTheGermanTextsOfAGermanScreen) {
  // The same seed and the same waits as in the administration part of company_views_in(), so the
  // two differ in the page's language and not in what there is to show.
  seed();
  ASSERT_NO_FATAL_FAILURE(open("/admin", "de"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-admin-policy]", 20000));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-device=d1]"));
  // The page is German but the list is the one for English: for "de" german_only() would return
  // nothing, and the test could not find a single text.
  const std::vector<std::string> found = german_shown({"[data-qm-view=admin]"}, "en");
  for (const char* text :
       {"Offene Anfragen", "{who} bittet um Freigabe einer zurückgehaltenen Mail",
        "Adresse folgt bei der nächsten Nutzung", "Wartet auf Freigabe", "Neue Geräte erst nach Freigabe zulassen"})
    EXPECT_NE(std::find(found.begin(), found.end(), text), found.end()) << text;
}

}  // namespace
