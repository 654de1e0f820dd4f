// The company's views, the mail view and the mailbox import and export dialogs
// in English and in Dutch in the real program: no text of the German
// catalogs shows on any of their screens (texts, accessible names, titles and
// placeholders), where the language's own catalog words it differently.
#include "page_helpers.hpp"
#include "pages/mail_view.hpp"
#include "tests/support/command.hpp"
#include "webdriver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

// Every catalog text as {key, de, en, nl} (tests/gui/catalog_texts.mjs).
json catalog_entries() {
  const std::string source = QUELMAR_SOURCE_DIR;
  const test_support::CommandOutcome done = test_support::run_command(
      "node " + test_support::shell_quote(source + "/tests/gui/catalog_texts.mjs") + " " + test_support::shell_quote(source + "/web"), 120);
  EXPECT_EQ(done.status, 0) << done.out;
  return json::parse(done.out, nullptr, false);
}

// The German texts that must not show in `language`: those its own catalog
// words otherwise, unless the language uses the same words for another key.
std::vector<std::string> german_only(const json& entries, const std::string& language) {
  std::set<std::string> own;
  for (const json& e : entries) own.insert(e[language].get<std::string>());
  std::set<std::string> found;
  for (const json& e : entries) {
    const std::string german = e["de"];
    if (german != e[language].get<std::string>() && !own.count(german)) found.insert(german);
  }
  return {found.begin(), found.end()};
}

// The German texts shown inside the elements found by `roots`: a text node,
// an element's whole text or an accessible name, title or placeholder that
// is a German text (placeholders match anything), or holds a longer one.
const char* const kGermanOnScreen = R"JS(
  const [roots, german] = arguments;
  const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  // A text that is little more than placeholders would match anything.
  const checks = german.filter((text) => text.replace(/\{[A-Za-z0-9_]+\}/g, '').trim().length >= 3).map((text) => {
    const parts = text.trim().split(/\{[A-Za-z0-9_]+\}/);
    return {
      text,
      whole: new RegExp('^' + parts.map(escape).join('[\\s\\S]+?') + '$'),
      inside: parts.map((p) => p.trim()).filter((p) => p.length >= 12),
    };
  });
  const pieces = [];
  const long = [];
  for (const selector of roots) {
    for (const root of document.querySelectorAll(selector)) {
      long.push(root.innerText);
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node; (node = walker.nextNode()); ) pieces.push(node.textContent.trim());
      for (const el of [root, ...root.querySelectorAll('*')]) {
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
    entries_ = new json(catalog_entries());
    ASSERT_TRUE(entries_->is_array() && entries_->size() > 500) << entries_->dump().substr(0, 300);
    SignedInAppTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    SignedInAppTest::TearDownTestSuite();
    delete entries_;
  }

  // Opens `path` in `language` and waits until the reloaded page has rendered.
  static void open(const std::string& path, const std::string& language) {
    driver_->navigate("quelmar://localhost" + path);
    ASSERT_TRUE(gui_test::page_rendered(*driver_, 20000));
    driver_->execute("window.__qmBeforeReload = true; localStorage.setItem('vek_lang', arguments[0]); location.reload();", json::array({language}));
    ASSERT_TRUE(driver_->wait_for("const root = document.getElementById('root'); return !window.__qmBeforeReload && document.readyState === 'complete' && "
                                  "!!root && root.childElementCount > 0 && document.documentElement.lang === " +
                                      json(language).dump(),
                                  20000));
  }

  // Waits until the text inside `selector` stays the same for half a second.
  static void settle(const std::string& selector) {
    std::string before;
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const std::string now = gui_test::text_of(*driver_, selector);
      if (i > 1 && now == before && !gui_test::present(*driver_, selector + " [data-qm-loading]")) return;
      before = now;
    }
  }

  // The German texts now shown inside `roots` for a page in `language`.
  static std::vector<std::string> german_shown(const std::vector<std::string>& roots, const std::string& language) {
    const json found = driver_->execute(kGermanOnScreen, json::array({roots, german_only(*entries_, language)}));
    return found.get<std::vector<std::string>>();
  }

  static bool click_text(const std::string& within, const std::string& text) {
    return driver_->wait_for("const b = [...document.querySelectorAll(" + json(within + " button").dump() + ")].find((b) => b.textContent.trim() === " +
                             json(text).dump() + " && !b.disabled); if (b) b.click(); return !!b;");
  }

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
    for (int n = 1; n <= 51; ++n) mails.push_back(archived(n, "done"));
    json unnamed = archived(52, "pending");
    unnamed["from_address"] = "";
    unnamed["subject"] = "";
    mails.push_back(unnamed);
    mails[0]["attachments"] = json::array({"statement.pdf"});
    mails[0]["content"] = {{"headers", json::array()}, {"safeHtml", ""}, {"text", "Body"},
                           {"attachments", json::array({{{"filename", "statement.pdf"}, {"size", 2048}, {"contentType", "application/pdf"}, {"pdfProtected", true}},
                                                        {{"filename", ""}, {"size", 12}, {"contentType", "text/plain"}, {"contentBase64", "aGVsbG8="}}})}};
    const json transfer = {{"id", "t1"}, {"subject", "Plans"}, {"names", {"a.pdf"}}, {"fileCount", 2}, {"bytes", 4096}, {"recipients", {"ben@example.org"}},
                           {"expiresAt", "2099-01-01T12:00:00Z"}};
    const json expired = {{"id", "t2"}, {"subject", ""}, {"names", json::array()}, {"fileCount", 0}, {"bytes", 0}, {"recipients", json::array()},
                          {"expiresAt", "2026-01-01T12:00:00Z"}};
    const json jobs = json::array({{{"id", "i1"}, {"status", "running"}, {"fileName", "old.pst"}},
                                   {{"id", "i2"}, {"status", "failed"}, {"imapHost", "imap.example.org"}},
                                   {{"id", "i3"}, {"status", "completed"}, {"sourceMailbox", "anna@example.com"}}});
    store("", {{"generate", 1},
               {"archive", {{"mailboxes", {"anna@example.org", "sales@example.org"}}, {"restore", {{"allowed", true}}}, {"mails", mails}, {"truncated", true}}},
               {"overview", {{"transfers", {transfer, expired}},
                             {"pools", json::array({{{"id", "p1"}, {"name", "Team"}, {"fileCount", 3}, {"memberCount", 1}}})},
                             {"portalUrl", "https://portal.example.org"}}},
               {"admin", {{"state", {{"admin", true},
                                     {"requests", json::array({{{"id", "r1"}, {"who", "ben@example.org"}, {"sender", "x@example.com"}, {"subject", "Invoice"}}})},
                                     {"portalUrl", "https://portal.example.org"},
                                     {"policy", {{"deviceApproval", "admin"}, {"deviceDecrypt", true}, {"updateChannel", "stable"}}}}},
                          {"devices", json::array({{{"id", "d1"}, {"email", ""}, {"platform", "ios"}, {"name", "Pixel"}, {"status", "pending"}},
                                                   {{"id", "d2"}, {"email", "ben@example.org"}, {"platform", "other"}, {"name", ""}, {"status", "active"}}})}}},
               {"imports", {{"jobs", jobs}, {"microsoft", false}}},
               {"exports", {{"jobs", json::array({{{"id", "e1"}, {"format", "zip"}, {"created_at", "2026-03-04T10:00:00Z"}, {"status", "completed"}, {"parts", 2}},
                                                   {{"id", "e2"}, {"format", "pst"}, {"created_at", "2026-03-05T10:00:00Z"}, {"status", "failed"}, {"parts", 0}}})}}}});
  }

  static void expect_no_german(const std::vector<std::string>& roots, const std::string& language, const std::string& screen) {
    EXPECT_EQ(german_shown(roots, language), std::vector<std::string>()) << screen << " in " << language;
  }

  static void company_views_in(const std::string& language) {
    seed();
    // Archive: the hits with a further page and the filters, then a mail with its attachments and the unlock form.
    ASSERT_NO_FATAL_FAILURE(open("/archive", language));
    ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-archive-row]').length === 50", 20000));
    driver_->click("[data-qm-view=archive] form button[aria-expanded]");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-filters]"));
    expect_no_german({"[data-qm-view=archive]"}, language, "archive hits");
    driver_->click("[data-qm-view=archive] .m-4");
    ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-archive-row]').length === 52", 15000));
    driver_->click("[data-qm-archive-row=a1]");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-attachment='statement.pdf']", 15000));
    driver_->click("[data-qm-archive-attachment='statement.pdf'] button[aria-expanded]");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-attachment] input[type=password]"));
    settle("[data-qm-view=archive]");
    expect_no_german({"[data-qm-view=archive]"}, language, "archived mail");

    // Secure files: transfers, pools, the question before withdrawing.
    ASSERT_NO_FATAL_FAILURE(open("/files", language));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-transfer=t2]", 20000));
    driver_->click("[data-qm-transfer=t1] button");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-confirm]"));
    expect_no_german({"[data-qm-view=files]", "[data-qm-confirm]"}, language, "files");
    driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-confirm]')"));

    // Administration: a request, devices (one without address), the policy, the question before blocking.
    ASSERT_NO_FATAL_FAILURE(open("/admin", language));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-admin-policy]", 20000));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-device=d1]"));
    driver_->execute("[...document.querySelectorAll('[data-qm-device=d1] button')].at(-1).click()");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-confirm]"));
    expect_no_german({"[data-qm-view=admin]", "[data-qm-confirm]"}, language, "admin");
    driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-confirm]')"));

    // Import: every kind of source and the jobs; export: formats and jobs.
    driver_->execute("dispatchEvent(new CustomEvent('qm:account-action', {detail: 'import'}))");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-import-job=i3]", 15000));
    for (const char* source : {"microsoft", "google", "other", "file"}) {
      driver_->click(std::string("[data-qm-import-source=") + source + "]");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      expect_no_german({"[data-qm-import-dialog]"}, language, std::string("import from ") + source);
    }
    driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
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
    driver_->navigate("quelmar://localhost/mail");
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
    ASSERT_TRUE(gui_test::wait_for_element(
        *driver_, "[data-qm-reading-pane][data-qm-mail-id='q1'] [data-qm-context-entry='s1']", 20000));
    EXPECT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-context-entry='s1'] [data-qm-context-folder]", sent));
    settle("[data-qm-view=mail]");
    expect_no_german({"[data-qm-view=mail]"}, language, "open conversation");

    // The category filter's menu: the stored German default shows in the page's language.
    ASSERT_TRUE(gui_test::open_menu(*driver_, "[data-qm-category-filter]"));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-category-choice='blue']"));
    EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-category-choice='blue']"), invoices);
    expect_no_german({"[data-qm-view=mail]", "[role=menu]"}, language, "category filter");
    driver_->execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-category-choice]')"));

    // Two mails selected: the bulk bar in place of the list's header.
    gui_test::mail_view::ctrl_click(*driver_, "q1");
    gui_test::mail_view::ctrl_click(*driver_, "o1");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-bulk-bar]"));
    EXPECT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-bulk-count]", selected));
    expect_no_german({"[data-qm-view=mail]"}, language, "bulk bar");
    gui_test::click(*driver_, "[data-qm-bulk-clear]");
  }

  static inline json* entries_ = nullptr;
};

TEST_F(LanguagesTest, TheCompanyViewsAndTheTransferDialogsShowNoGermanInEnglish) { company_views_in("en"); }

TEST_F(LanguagesTest, TheCompanyViewsAndTheTransferDialogsShowNoGermanInDutch) { company_views_in("nl"); }

TEST_F(LanguagesTest, TheMailViewShowsNoGermanInEnglish) { mail_view_in("en", "Sent", "Invoices", "2 selected"); }

TEST_F(LanguagesTest, TheMailViewShowsNoGermanInDutch) {
  mail_view_in("nl", "Verzonden", "Facturen", "2 geselecteerd");
}

// The check itself: the same screen in German shows the German texts it looks for.
TEST_F(LanguagesTest, TheCheckFindsTheGermanTextsOfAGermanScreen) {
  seed();
  ASSERT_NO_FATAL_FAILURE(open("/admin", "de"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-admin-policy]", 20000));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-device=d1]"));
  const std::vector<std::string> found = german_shown({"[data-qm-view=admin]"}, "en");
  for (const char* text : {"Offene Anfragen", "{who} bittet um Freigabe einer zurückgehaltenen Mail", "Adresse folgt bei der nächsten Nutzung",
                           "Wartet auf Freigabe", "Neue Geräte erst nach Freigabe zulassen"})
    EXPECT_NE(std::find(found.begin(), found.end(), text), found.end()) << text;
}

}  // namespace
