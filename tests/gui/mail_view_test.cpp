// The mail view in the real program against the stand-in's mail store:
// paging and its failure row, the unified inbox of several accounts, a sort the server refuses, hostile mails in the
// frame, keys pressed in the frame, an inline picture under the frame's policy, trusted senders
// across a restart, junk, a white cell in the dark theme, a desktop notification, the
// accessibility of list and pane in both themes, screenshots of both, the rows' context
// menu and the selection bar, saved searches, adding an account from the folder pane, the kept
// view, the banner of automatic replies and forwards, the list's width, the query an entry of
// the view carries, the category filter, and changed settings read again.
#include "bus_peer.hpp"
#include "page_helpers.hpp"
#include "pages/composer.hpp"
#include "pages/mail_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "x_input.hpp"

namespace {

using nlohmann::json;
namespace composer = gui_test::composer;
namespace mail_view = gui_test::mail_view;

class MailViewTest : public gui_test::StandInAppTest {
 protected:
  static void SetUpTestSuite() {
    notifications_ = std::make_unique<bus_test::Peer>(
        std::vector<std::string>{bus_test::system_python, QUELMAR_SOURCE_DIR "/tests/desktop/notification_server.py"},
        "org.freedesktop.Notifications");
    start_server();
    server_->script(
        gui_test::json_rule("GET", "/api/app/bootstrap", 200, json{{"user", "anna@example.org"}}, "", false));
    start_trusting_program();
  }
  // The web view fetches allowed remote images from the stand-in itself, so it trusts its certificate.
  static void start_trusting_program() {
    // make_unique builds the new driver before the assignment destroys an old one. A test that
    // restarts the program therefore resets driver_ and waits for the old program to end before it
    // calls this.
    driver_ = std::make_unique<gui_test::WebDriver>();
    driver_->start_app_trusting(gui_test::app_binary(), "127.0.0.1", (server_->state_dir() / "server.pem").string());
    // Tests count on this size: it gives the wide layout with the folder pane, and the list's
    // default width of 340 px is the one for a window 1400 px wide.
    driver_->set_window_size(1400, 900);
  }
  static void TearDownTestSuite() {
    // The bus peer was started before everything else and goes last, after the base class has torn
    // down its own parts.
    gui_test::StandInAppTest::TearDownTestSuite();
    notifications_.reset();
  }

  static void store(const std::string& action, const json& config) { gui_test::mail_store(*server_, action, config); }
  static json store_state() { return gui_test::mail_store(*server_, "state"); }
  // A call of the user's server made by the test itself (settings, mail changed elsewhere); gives its status.
  static int server_call(const std::string& method, const std::string& url, const json& body) {
    test_support::HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body.dump();
    return server_->request(request).status;
  }
  // Polls a script with arguments until it returns true.
  static bool holds(const std::string& script, const json& args) {
    // The comparison asks for the JSON value true. A script that returns a truthy string or an
    // element never satisfies it, so scripts passed here have to end in a real boolean.
    return gui_test::poll_until([&] { return driver_->execute(script, args) == true; }, std::chrono::seconds(10));
  }

  // Opens the mail view in German and waits for its first rows.
  static void open_view() {
    // Navigating loads the page anew: what it held in memory is gone, while localStorage stays.
    // Tests use this in mid-course to see what outlives the page. A failed ASSERT in here leaves
    // this helper and not the test that called it.
    driver_->navigate("quelmar://localhost/mail");
    ASSERT_TRUE(gui_test::use_german(*driver_));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::rows, 20000))
        << gui_test::text_of(*driver_, "#root").substr(0, 300);
  }

  // The paths the stand-in was asked for since entry `from` of its log.
  static std::vector<std::string> paths_since(std::size_t from, const std::string& prefix) {
    std::vector<std::string> found;
    const json log = server_->log();
    for (std::size_t i = from; i < log.size(); ++i) {
      const std::string path = log[i]["path"].get<std::string>();
      // rfind with start position 0 can match at the beginning alone, so this is a test for the
      // prefix.
      if (path.rfind(prefix, 0) == 0) found.push_back(path);
    }
    return found;
  }

  // The positions of the list queries of a mailbox since entry `from`.
  static std::vector<int> list_positions(std::size_t from, const std::string& mailbox) {
    std::vector<int> positions;
    const json log = server_->log();
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i]["path"] != "/api/jmap") continue;
      // A body that is not JSON turns into a discarded value instead of an exception, and the next
      // line skips it.
      const json body = json::parse(test_support::base64_decode(log[i]["body_b64"].get<std::string>()), nullptr, false);
      if (!body.is_object() || !body.contains("calls")) continue;
      for (const json& call : body["calls"]) {
        const json& args = call[1];
        // A call is [name, arguments, id]. The name, the id "q" and the page size of 50 together
        // pick out the list's own page queries; other queries, such as the new-mail check with its
        // limit of 10, are left out. Three pages of the inbox give 0, 50, 100, and a query without
        // a position shows as -1.
        if (call[0] == "Email/query" && call[2] == "q" && args.value("limit", 0) == 50 &&
            args["filter"].value("inMailbox", "") == mailbox)
          positions.push_back(args.value("position", -1));
      }
    }
    return positions;
  }

  // Scrolls to the list's end until the row is drawn (later pages may still come).
  static bool scroll_until_row(const std::string& id) {
    // One scroll may do no more than load the next page, after which the end lies further down.
    // Scrolling is therefore part of every poll: with 120 mails the last row needs the pages at 50
    // and 100 first.
    return gui_test::poll_until(
        [&] {
          mail_view::scroll_list_to_end(*driver_);
          return gui_test::present(*driver_, mail_view::row(id));
        },
        std::chrono::seconds(20));
  }

  static bool open_mail(const std::string& id) { return mail_view::open_mail(*driver_, id, "iframe[data-mail-frame]"); }

  // True once the element's box stayed the same over three looks in a row.
  static bool layout_settles(const std::string& selector) {
    // `last` starts as null and so differs from the first box. Looks 2, 3 and 4 have to equal the
    // one before to bring `same` to 3; with the 300 ms pause in each round that takes at least 1.2
    // s. A changed box sets the count back to 0.
    json last;
    int same = 0;
    return gui_test::poll_until(
        [&] {
          // The element has to exist: querySelector gives null for a missing one and the script
          // then throws. The caller waits for the frame first.
          const json box = driver_->execute(
              "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x, r.y, r.width, "
              "r.height];",
              json::array({selector}));
          same = box == last ? same + 1 : 0;
          last = box;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return same >= 3;
        },
        std::chrono::seconds(15));
  }

  static json frame_facts() {
    // Reads the mail's document from outside, which works because the frame's sandbox keeps it in
    // the page's origin. The links are read as attributes, as written and not resolved, and
    // frameAt tells whether the frame has been led away from its document.
    return driver_->execute(R"JS(
      const frame = document.querySelector(arguments[0]);
      const doc = frame.contentDocument;
      return {
        sandbox: frame.getAttribute('sandbox'),
        scripts: doc.querySelectorAll('script').length,
        handlers: [...doc.querySelectorAll('*')].filter((e) => [...e.attributes].some((a) => a.name.startsWith('on'))).length,
        refresh: [...doc.querySelectorAll('meta[http-equiv]')].filter((m) => m.httpEquiv.toLowerCase() === 'refresh').length,
        forms: doc.querySelectorAll('form, input, button').length,
        hrefs: [...doc.querySelectorAll('[href]')].map((a) => a.getAttribute('href')),
        text: doc.body ? doc.body.textContent : '',
        frameAt: frame.contentWindow.location.href,
      };
    )JS",
                            json::array({mail_view::mail_frame}));
  }

  // The theme is written over the stored preferences so that the others stay as they are. The
  // event is sent by hand because a window gets no storage event for its own writes. The choice
  // stays in localStorage, so tests that go dark return to light.
  static void use_theme(const std::string& theme) {
    driver_->execute(R"JS(
      const prefs = JSON.parse(localStorage.getItem('qm:mail-prefs') || '{}');
      prefs.theme = arguments[0];
      localStorage.setItem('qm:mail-prefs', JSON.stringify(prefs));
      dispatchEvent(new Event('qm:mail-prefs-changed'));
    )JS",
                     json::array({theme}));
    // Dark is an attribute on the root element and light is its absence, so the two themes need
    // different conditions.
    driver_->wait_for(theme == "dark" ? "return document.documentElement.getAttribute('data-theme') === 'dark'"
                                      : "return !document.documentElement.hasAttribute('data-theme')",
                      5000);
  }

  static void save_screenshot(const std::string& name) {
    // The PNG travels as bytes in a string; the binary mode keeps them unchanged in the file under
    // the source tree's build folder.
    const std::string png = driver_->screenshot();
    std::ofstream(std::string(QUELMAR_SOURCE_DIR) + "/build/" + name, std::ios::binary) << png;
  }

  // Clicks into the shown mail's frame through the X server, as a user's pointer does.
  static void click_into_frame() {
    // Turns the frame's place in the page into screen coordinates by adding the window's position.
    // With screenX 10, a left edge of 700 and a width of 600 the click goes to x = 1010.
    // Vertically it aims 30 px under the frame's upper edge.
    const json at = driver_->execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect(); "
        "return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + 30)];",
        json::array({mail_view::mail_frame}));
    gui_test::x_click_at(at[0].get<int>(), at[1].get<int>());
  }

  // A real click into the open mail's frame once its text is shown, until the
  // frame has the focus: a click that lands while the pane is still laid out
  // after opening the mail reaches the list instead, and is made again.
  static bool focus_frame_by_click() {
    // A height over 40 px makes sure that the click 30 px below the upper edge still lands in the
    // frame. The text has to be there too, since an empty document says nothing about the mail
    // being shown.
    const std::string shown =
        "const f = document.querySelector(" + json(mail_view::mail_frame).dump() +
        "); "
        "return !!f && !!f.contentDocument && !!f.contentDocument.body && "
        "f.contentDocument.body.textContent.trim() !== '' && f.getBoundingClientRect().height > 40;";
    // While something inside a frame has the focus, the outer document names the frame element
    // itself as its active element.
    const std::string focused = "const e = document.activeElement; return !!e && e.matches('iframe[data-mail-frame]');";
    if (!driver_->wait_for(shown, 10000)) return false;
    // Five clicks with up to 2 s each: a click that missed costs about 2 s, and after roughly 10 s
    // the helper gives up with false. The frame's place is measured anew for every click.
    for (int attempt = 0; attempt < 5; ++attempt) {
      click_into_frame();
      if (driver_->wait_for(focused, 2000)) return true;
    }
    return false;
  }

  // Static because it lives as long as the suite: created before the program and released in the
  // teardown.
  static inline std::unique_ptr<bus_test::Peer> notifications_;
};

TEST_F(MailViewTest, PagesByTheQueryCountAndEndsInTheFailureRowAfterTheRetries) {
  // 120 mails make pages of 50, 50 and 20. Mail 80 belongs to the second page, so its place at the
  // top can come from the pin alone.
  store("", {{"generate", 120}, {"pinned", json::array({80})}});
  // Taken before the view opens, so that the query for the first page is counted too.
  const std::size_t from = server_->log().size();
  open_view();
  // A pinned mail off the first page is listed first and does not shift the pages.
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::pinned_head));
  EXPECT_EQ(
      driver_->execute("return document.querySelector(arguments[0]).dataset.qmRow", json::array({mail_view::rows})),
      "g80");
  // Scrolls until three page queries are in the log, at most 40 times 300 ms, so about 12 s. The
  // bound keeps a list that stops loading from hanging the test; the comparison after the loop
  // then reports it.
  for (int round = 0; round < 40 && list_positions(from, "inbox").size() < 3; ++round) {
    mail_view::scroll_list_to_end(*driver_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The comparison is exact: a position of 51 would mean that the pinned row had been counted into
  // the pages, and a repeated position that a page was fetched twice.
  EXPECT_EQ(list_positions(from, "inbox"), (std::vector<int>{0, 50, 100}));
  EXPECT_TRUE(scroll_until_row("g120"));

  // The second page fails four times (the first try and three retries after 2, 5 and 15 s).
  store("", {{"generate", 120}});
  // The failures apply to requests whose body contains the second page's position, so the first
  // page still loads. Four of them use up the first try and all three retries.
  store("switch", {{"failNext", 4}, {"failMatch", "\"position\":50"}});
  open_view();
  mail_view::scroll_list_to_end(*driver_);
  // The retries wait 2 + 5 + 15 = 22 s in all; the 40 s leave room for the requests themselves.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::page_failed, 40000));
  EXPECT_EQ(gui_test::text_of(*driver_, mail_view::page_failed_text),
            "Das Laden ist fehlgeschlagen. Bitte versuchen Sie es erneut.");
  EXPECT_EQ(gui_test::text_of(*driver_, mail_view::page_failed_retry), "Erneut versuchen");
  // This is the fifth try for the page. The four failures are used up by now, so it goes through
  // and the rest of the list can follow.
  gui_test::click(*driver_, mail_view::page_failed_retry);
  EXPECT_TRUE(scroll_until_row("g120"));
  // Once the page has loaded, the failure row has to be gone and stay away for half a second.
  EXPECT_FALSE(gui_test::wait_for_element(*driver_, mail_view::page_failed, 500));
}

TEST_F(MailViewTest, TheUnifiedInboxJoinsEveryAccountAndOpensAMailInItsOwnAccount) {
  // The own inbox's mails arrived minutes ago, the shared mailbox's hours ago.
  store("", {{"generate", 3}, {"accounts", json::array({{{"id", "team"}, {"name", "team@example.org"}}})}});
  // A second seed, aimed at the account "team", fills the shared mailbox next to the own one. Its
  // prefix makes the ids t1 and t2, so they cannot be confused with g1 to g3.
  store("", {{"account", "team"},
             {"generate", 2},
             {"generateDays", true},
             {"prefix", "t"},
             {"identity", {{"id", "it"}, {"name", "Team Vertrieb"}, {"email", "team@example.org"}}}});
  open_view();
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::unified));
  gui_test::click(*driver_, mail_view::unified);
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("team:t2"), 20000));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-list-title]"), "Alle Posteingänge");
  // In the joined list a row's id carries its account in front, "eigen:" or "team:". The order is
  // by arrival over both accounts, which puts the own mails, minutes old, before the shared ones.
  EXPECT_EQ(driver_->execute("return [...document.querySelectorAll(arguments[0])].map((r) => r.dataset.qmRow)",
                             json::array({mail_view::rows})),
            json::array({"eigen:g1", "eigen:g2", "eigen:g3", "team:t1", "team:t2"}));
  EXPECT_EQ(gui_test::text_of(*driver_, mail_view::row("eigen:g1") + " [data-qm-row-account]"), "Eigenes Postfach");
  EXPECT_EQ(gui_test::text_of(*driver_, mail_view::row("team:t1") + " [data-qm-row-account]"), "Team Vertrieb");

  // Opening the shared mailbox's mail switches to that account's inbox and shows it there.
  gui_test::click(*driver_, mail_view::row("team:t1"));
  // Inside its own account the mail goes by its bare id again: "team:t1" in the joined list is
  // "t1" here.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::pane("t1") + " iframe[data-mail-frame]", 20000));
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("t2")));
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-account='team'][aria-current]"));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-list-account]"), "Team Vertrieb");
  EXPECT_FALSE(gui_test::present(*driver_, mail_view::row("g1")));

  // Every account down: the unified inbox shows the failure state.
  store("switch", {{"failNext", 10}});
  // No failMatch is set, so the failures are not tied to one kind of request, and ten of them
  // leave enough for both accounts.
  gui_test::click(*driver_, mail_view::unified);
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-list-failed]", 20000));
  // Unused failures would otherwise hit the requests of the next test.
  store("switch", {{"failNext", 0}});
}

TEST_F(MailViewTest, KeysPressedInAMailsFrameReachTheListsShortcuts) {
  store("", {{"generate", 3}});
  open_view();
  ASSERT_TRUE(open_mail("g1"));
  // A real click into the mail puts the focus into its frame; real keys follow.
  ASSERT_TRUE(focus_frame_by_click());
  gui_test::x_press_key("j");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::pane("g2") + " iframe[data-mail-frame]", 20000));
  // The mail now shown has a frame of its own, so the focus has to be put there by a new click
  // before the next key.
  ASSERT_TRUE(focus_frame_by_click());
  gui_test::x_press_key("k");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::pane("g1") + " iframe[data-mail-frame]", 20000));

  // Typing in the page's own field stays typing: no key is handed over.
  const std::string signals = "return document.documentElement.dataset.qmAppEvents";
  // The page keeps its handed-over keys as a text on the root element. Comparing it before and
  // after the typing shows whether any key took that way.
  const json before = driver_->execute(signals);
  driver_->execute("document.getElementById('qm-search').focus();");
  ASSERT_TRUE(driver_->wait_for("return document.activeElement.id === 'qm-search'", 5000));
  gui_test::x_press_key("j");
  gui_test::x_press_key("j");
  // The typed text proves that both keys reached the field; without it an unchanged signal could
  // just mean that no key had arrived at all.
  EXPECT_TRUE(driver_->wait_for("return document.getElementById('qm-search').value === 'jj'", 5000))
      << driver_
             ->execute(
                 "return [document.getElementById('qm-search').value, document.activeElement.outerHTML.slice(0, 80)]")
             .dump();
  // A key handed over late would still change the signal, so the comparison waits a second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(driver_->execute(signals), before);
}

TEST_F(MailViewTest, ASortTheServerRefusesFallsBackToNewestAndIsSaved) {
  store("", {{"fixtures", true}});
  store("switch", {{"unsupportedSort", true}});
  open_view();
  ASSERT_TRUE(gui_test::open_menu(*driver_, mail_view::sort_menu));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::sort("size")));
  gui_test::click(*driver_, mail_view::sort("size"));
  EXPECT_TRUE(
      driver_->wait_for("return document.body.textContent.includes('Diese Sortierung ist hier nicht möglich. Die Liste "
                        "ist wieder nach Datum sortiert.')"));
  // The fallback is written to the preferences as well, so the next start does not ask for the
  // refused order again.
  EXPECT_TRUE(driver_->wait_for("return JSON.parse(localStorage.getItem('qm:mail-prefs')).sort === 'newest'"));
  // The list has to be filled again after the refusal, not just carry a message.
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("feindlich")));
}

// Snoozing sends the user a reminder held until the chosen time and moves the
// mail into "Zurückgestellt", made on demand; once the server releases the
// reminder, the next refresh brings the mail back to the inbox unread and
// destroys the reminder.
TEST_F(MailViewTest, ASnoozedMailComesBackUnreadWhenItsReminderArrives) {
  store("", {{"generate", 2}});
  open_view();
  ASSERT_TRUE(mail_view::open_mail(*driver_, "g1", mail_view::action("snooze")));
  gui_test::click(*driver_, mail_view::pane("g1") + " " + mail_view::action("snooze"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-snooze-dialog] [data-qm-snooze-preset='tomorrow']"));
  gui_test::click(*driver_, "[data-qm-snooze-dialog] [data-qm-snooze-preset='tomorrow']");
  ASSERT_TRUE(driver_->wait_for("return document.body.textContent.includes('Zur\u00fcckgestellt bis')", 20000));

  json state = gui_test::mail_store(*server_, "state");
  // The mailbox is made by the snoozing itself, so its id is not known beforehand and is looked up
  // by its role.
  std::string snoozed;
  for (const json& box : state["mailboxes"]) {
    if (box["role"] == "snoozed") snoozed = box["id"];
  }
  ASSERT_FALSE(snoozed.empty()) << state["mailboxes"].dump();
  ASSERT_EQ(state["submissions"].size(), 1u) << state["submissions"].dump();
  const json& sub = state["submissions"][0];
  EXPECT_EQ(sub["undoStatus"], "pending");
  EXPECT_EQ(sub["envelope"]["rcptTo"], json::array({{{"email", "anna@example.org"}}}));
  const std::string hold = sub["envelope"]["mailFrom"]["parameters"]["HOLDUNTIL"];
  // The hold time has to be in UTC and on a full minute, such as 2026-12-15T07:00:00Z; a time with
  // 07:00:12 would not match.
  EXPECT_TRUE(std::regex_match(hold, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:00Z)"))) << hold;
  std::string keyword = "qm-snooze-" + sub["id"].get<std::string>();
  // The keyword ties the mail to its reminder through the submission's id, in lower case: an id
  // "S12" gives "qm-snooze-s12". The lambda takes an unsigned char because std::tolower is
  // undefined for negative values.
  std::transform(keyword.begin(), keyword.end(), keyword.begin(), [](unsigned char c) { return std::tolower(c); });
  // Compares the whole object, so the mail must have left the inbox and lie in the snoozed mailbox
  // alone.
  EXPECT_EQ(state["mails"]["g1"]["mailboxIds"], json({{snoozed, true}}));
  EXPECT_EQ(state["mails"]["g1"]["keywords"].value(keyword, false), true) << state["mails"]["g1"].dump();
  EXPECT_TRUE(gui_test::poll_until([&] { return !gui_test::present(*driver_, mail_view::row("g1")); },
                                   std::chrono::seconds(20)));

  // Among the snoozed mails its row shows, with a clock, when it comes back.
  ASSERT_TRUE(gui_test::click(*driver_, mail_view::folder(snoozed)));
  const std::string planned = mail_view::row("g1") + " [data-qm-row-planned]";
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, planned, 20000));
  // The selector is put between double quotes in the script, so it has to be free of double quotes
  // itself.
  const std::string title = driver_->execute("return document.querySelector(\"" + planned + "\").title");
  EXPECT_EQ(title, "Geplant f\u00fcr " + gui_test::text_of(*driver_, planned));
  ASSERT_TRUE(gui_test::click(*driver_, mail_view::folder("inbox")));

  // The server releases the reminder; a push makes the page refresh.
  store("switch", {{"releaseHeld", true}});
  driver_->execute("window.dispatchEvent(new Event('qm:mail-changed')); return true;");
  // Each call reads a fresh state. The reminder is a mail of its own, so an id besides g1 and g2
  // means that it has not been destroyed yet. After that g1 has to be in the inbox alone, unread
  // and without the snooze keyword, all in the same snapshot.
  const auto woke = [&] {
    const json now = gui_test::mail_store(*server_, "state");
    for (const auto& [id, mail] : now["mails"].items()) {
      if (id != "g1" && id != "g2") return false;  // the reminder is still there
    }
    return now["mails"]["g1"]["mailboxIds"] == json({{"inbox", true}}) &&
           !now["mails"]["g1"]["keywords"].contains("$seen") && !now["mails"]["g1"]["keywords"].contains(keyword);
  };
  EXPECT_TRUE(gui_test::poll_until(woke, std::chrono::seconds(45)))
      << gui_test::mail_store(*server_, "state")["mails"].dump();
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("g1"), 20000));
}

// A mail file in its window: read by the server, marked as not delivered;
// kept, it lands in the inbox seen and marked as a file with its trust
// headers renamed, and the window shows the kept mail.
TEST_F(MailViewTest, AMailFileIsShownUntrustedAndKeptInTheInboxNeutralised) {
  store("", {{"generate", 1}});
  test_support::HttpRequest upload;
  upload.method = "POST";
  upload.url = "/api/upload";
  upload.headers.push_back({"Content-Type", "message/rfc822"});
  // A complete mail with CRLF line ends. Its Authentication-Results header is folded onto a second
  // line that starts with a tab, so the test also shows that renaming a header keeps its
  // continuation.
  upload.body =
      "From: Ida Lenz <ida@example.org>\r\nTo: anna@example.org\r\nSubject: Aus der Datei\r\n"
      "Date: Wed, 09 Dec 2026 09:30:00 +0100\r\nX-Spam-Flag: NO\r\nAuthentication-Results: "
      "mx.example;\r\n\tdkim=pass\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>Hallo</p>\r\n";
  const json uploaded = json::parse(server_->request(upload).body);
  const std::string blob = uploaded["blobId"];
  // The window gets the mail as the id of the uploaded blob and a file name, not as the id of a
  // mail in the store.
  driver_->navigate("quelmar://localhost/window/datei?blob=" + blob + "&name=brief.eml");
  ASSERT_TRUE(gui_test::use_german(*driver_));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-file-note]", 20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 300);
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-file-note]"),
            "Diese Datei wurde nicht \u00fcber Ihr Postfach zugestellt.");
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-mail-subject]"), "Aus der Datei");

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-file-keep]"));
  // Once kept, the window's address changes from the file to the new mail, whose id is an "m"
  // followed by digits. That change is the sign that the import is complete.
  ASSERT_TRUE(driver_->wait_for("return /^\\/window\\/m\\d+$/.test(location.pathname)", 20000));
  // "/window/" has 8 characters, so slice(8) leaves the id: "/window/m12" gives "m12".
  const std::string kept = driver_->execute("return decodeURIComponent(location.pathname.slice(8))");
  const json state = gui_test::mail_store(*server_, "state");
  EXPECT_EQ(state["mails"][kept]["mailboxIds"], json({{"inbox", true}}));
  // The exact comparison rules out further keywords: the mail is seen and marked as a file,
  // nothing else.
  EXPECT_EQ(state["mails"][kept]["keywords"], json({{"$seen", true}, {"qm-file", true}}));
  test_support::HttpRequest get;
  get.method = "GET";
  get.url = "/api/blob/blob-" + kept;
  const std::string raw = server_->request(get).body;
  // The search text starts with a line end, so the new name has to stand at the start of a line,
  // and it spans both headers, so they must follow each other with the folded line intact.
  EXPECT_NE(
      raw.find(
          "\r\nX-Unverified-X-Spam-Flag: NO\r\nX-Unverified-Authentication-Results: mx.example;\r\n\tdkim=pass\r\n"),
      std::string::npos)
      << raw;
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::pane(kept), 20000));
}

TEST_F(MailViewTest, AHostileMailRunsNothingLoadsNothingAndOpensNothing) {
  store("", {{"fixtures", true}});
  open_view();
  // Noted before the mail opens, so that an image fetched while it is being drawn would count as
  // well.
  const std::size_t from = server_->log().size();
  ASSERT_TRUE(open_mail("feindlich"));
  ASSERT_TRUE(driver_->wait_for("const f = document.querySelector(" + json(mail_view::mail_frame).dump() +
                                "); "
                                "return !!f.contentDocument && !!f.contentDocument.body && "
                                "f.contentDocument.body.textContent.includes('Sonderangebot')"));
  // The checks below look for things that must not happen, so scripts and loads get a second in
  // which they could.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const json facts = frame_facts();
  // The exact list matters: allow-scripts is not in it, so the browser runs no script of the mail.
  // allow-same-origin is what lets this test read the frame's document.
  EXPECT_EQ(facts["sandbox"], "allow-same-origin allow-popups allow-popups-to-escape-sandbox");
  EXPECT_EQ(facts["scripts"], 0);
  EXPECT_EQ(facts["handlers"], 0);
  EXPECT_EQ(facts["refresh"], 0);
  EXPECT_EQ(facts["forms"], 0);
  // Names the schemes that may remain instead of those that may not, so an unexpected scheme fails
  // as well. A relative link would fail too, since the attribute is compared as written.
  for (const json& href : facts["hrefs"]) {
    const std::string h = href.get<std::string>();
    EXPECT_TRUE(h.rfind("https://", 0) == 0 || h.rfind("http://", 0) == 0 || h.rfind("mailto:", 0) == 0) << h;
  }
  // Clicking what is left of the app-address and script links leaves everything as it was.
  driver_->execute(R"JS(
    const doc = document.querySelector(arguments[0]).contentDocument;
    for (const id of ['js', 'fenster']) doc.getElementById(id)?.click();
  )JS",
                   json::array({mail_view::mail_frame}));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(driver_->execute("return location.pathname"), "/mail");
  // The frame still shows the document it was given, so none of the clicks has led it anywhere
  // else.
  EXPECT_EQ(frame_facts()["frameAt"], "about:srcdoc");
  EXPECT_TRUE(paths_since(from, "/bild/").empty());
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::pane_buttons, 1000));
}

TEST_F(MailViewTest, AnInlineImageShowsFromItsPartUnderTheFramePolicy) {
  store("", {{"fixtures", json::array({"logo.eml"})}, {"generate", 1}});
  open_view();
  gui_test::click(*driver_, mail_view::folder("archive"));
  const std::size_t from = server_->log().size();
  ASSERT_TRUE(open_mail("logo"));
  // The picture comes from the mail's own part through the local blob address, and is drawn.
  EXPECT_TRUE(driver_->wait_for("const f = document.querySelector(" +
                                    json(mail_view::pane("logo") + " iframe[data-mail-frame]").dump() +
                                    "); "
                                    "const img = f && f.contentDocument && f.contentDocument.getElementById('innen'); "
                                    "return !!img && img.complete && img.naturalWidth === 2 && "
                                    "img.getAttribute('src').includes('/api/blob/blob-logo-2')",
                                15000));
  const std::vector<std::string> blobs = paths_since(from, "/api/blob/");
  // An ASSERT, because front() on an empty vector is undefined.
  ASSERT_FALSE(blobs.empty());
  EXPECT_EQ(blobs.front().rfind("/api/blob/blob-logo-2", 0), 0u) << blobs.front();
  EXPECT_TRUE(paths_since(from, "/bild/").empty());
}

TEST_F(MailViewTest, AMailtoLinkInTheFrameOpensTheComposerAndNothingOutside) {
  store("", {{"fixtures", json::array({"logo.eml"})}, {"generate", 1}});
  open_view();
  gui_test::click(*driver_, mail_view::folder("archive"));
  ASSERT_TRUE(open_mail("logo"));
  const std::string frame = mail_view::pane("logo") + " iframe[data-mail-frame]";
  ASSERT_TRUE(
      driver_->wait_for("const f = document.querySelector(" + json(frame).dump() + "); " +
                            "return !!f && !!f.contentDocument && !!f.contentDocument.getElementById('schreiben')",
                        20000));
  // A real click inside the frame: the mail's own document runs no script,
  // so the link reaches the program as a request for a new window.
  // The pane settles first (the frame grows to its content, the attachment
  // bar comes): a click aims at where the link is at that moment.
  ASSERT_TRUE(layout_settles(frame));
  driver_->click_in_frame(frame, "#schreiben");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, composer::subject, 20000))
      << driver_->execute("return document.body.innerText.slice(0, 400)").dump();
  // The subject is filled in from the link's own query, and the recipient checked next comes from
  // its address.
  EXPECT_TRUE(
      driver_->wait_for("return document.querySelector(" + json(composer::subject).dump() + ").value === 'Logo'"));
  EXPECT_TRUE(driver_->wait_for("return document.querySelector(" + json(composer::composer).dump() +
                                ").textContent.includes('nora@example.org')"))
      << gui_test::text_of(*driver_, composer::composer).substr(0, 300);
  // The page itself must not follow the link: the composer opens over the mail view, which keeps
  // its address.
  EXPECT_EQ(driver_->execute("return location.pathname"), "/mail");
}

TEST_F(MailViewTest, ATrustedSenderStaysTrustedAfterARestartButNeverInJunk) {
  store("", {{"fixtures", true}});
  open_view();
  std::size_t from = server_->log().size();
  ASSERT_TRUE(open_mail("fotos"));
  // Finds the button by its label and clicks it in the same script, and returns false while it is
  // not there, so waiting for the script also waits for the button.
  const std::string trust = "const b = [...document.querySelectorAll(" + json(mail_view::pane_buttons).dump() +
                            ")].find((b) => b.textContent.trim() === 'Absender vertrauen'); "
                            "if (b) b.click(); return !!b;";
  ASSERT_TRUE(driver_->wait_for(trust, 15000));
  // The trust shows in the server's log: the picture of the mail is requested once the sender is
  // trusted.
  EXPECT_TRUE(
      gui_test::poll_until([&] { return !paths_since(from, "/bild/ausflug.png").empty(); }, std::chrono::seconds(20)))
      << driver_
             ->execute(
                 "const f = document.querySelector(arguments[0]); "
                 "return f && f.contentDocument ? f.contentDocument.documentElement.outerHTML.slice(0, 1500) : null",
                 json::array({mail_view::mail_frame}))
             .dump();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the preference reaches the store

  // Destroying the driver ends the program. Its end is awaited before the next start, so the
  // second program meets the stored preference and not the first program still running.
  driver_.reset();
  ASSERT_TRUE(gui_test::program_ended());
  start_trusting_program();
  // A new mark, because the log still holds the picture's request from before the restart, which
  // would satisfy the next wait by itself.
  from = server_->log().size();
  open_view();
  ASSERT_TRUE(open_mail("fotos"));
  // Nothing is clicked this time, so the request can come from the stored trust alone.
  EXPECT_TRUE(
      gui_test::poll_until([&] { return !paths_since(from, "/bild/ausflug.png").empty(); }, std::chrono::seconds(20)));

  // The same sender's hostile mail in junk loads nothing even though the sender is trusted.
  driver_->execute(
      "localStorage.setItem('qm:mail-prefs:anna@example.org', "
      "JSON.stringify({...JSON.parse(localStorage.getItem('qm:mail-prefs:anna@example.org') || '{}'), trustedSenders: "
      "['nora@example.org', 'werbung@example.net']})); dispatchEvent(new Event('qm:mail-prefs-changed'));");
  from = server_->log().size();
  gui_test::click(*driver_, mail_view::folder("junk"));
  ASSERT_TRUE(open_mail("junk"));
  // Gives a picture two seconds to be requested before its absence counts.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(paths_since(from, "/bild/").empty());
}

TEST_F(MailViewTest, NewMailReachesTheDesktopNotificationServer) {
  store("", {{"fixtures", true}});
  open_view();
  // The first check only sets the mark; the user then looks at another folder.
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        // The new-mail check is recognised by its limit of 10 in the request body. It has to be
        // through before a mail is added; a mail already there at the first check would count as
        // old and raise no notification.
        for (const json& entry : server_->log())
          if (entry["path"] == "/api/jmap" &&
              test_support::base64_decode(entry["body_b64"].get<std::string>()).find("\"limit\":10") !=
                  std::string::npos)
            return true;
        return false;
      },
      std::chrono::seconds(15)));
  // The new mail goes to the inbox while another folder is on screen.
  gui_test::click(*driver_, mail_view::folder("projekte"));
  // "add" puts the mail next to those already stored instead of starting over, and the prefix "n"
  // keeps its id and subject apart from theirs.
  store("", {{"add", true}, {"generate", 1}, {"prefix", "n"}});
  driver_->execute("dispatchEvent(new Event('qm:mail-changed'))");
  const json calls = bus_test::wait_for_notifications();
  ASSERT_FALSE(calls.empty());
  // The notification's heading is the sender and its text is the subject, which for a generated
  // mail with the prefix "n" and number 1 reads "Nachricht n 1".
  EXPECT_EQ(calls[0]["summary"], "Absender 1");
  EXPECT_EQ(calls[0]["body"], "Nachricht n 1");
}

TEST_F(MailViewTest, TheDarkThemeTurnsAMailsWhiteCellDark) {
  store("", {{"fixtures", json::array({"willkommen.eml"})}});
  open_view();
  // The theme is set before the mail opens, so its frame is built under the dark theme from the
  // start.
  use_theme("dark");
  ASSERT_TRUE(open_mail("bericht"));
  // Asks for the cell's computed colour through the frame's own window, so it judges what is drawn
  // and not what the mail's markup says.
  EXPECT_TRUE(driver_->wait_for(
      "const f = document.querySelector(" + json(mail_view::mail_frame).dump() +
          "); "
          "const cell = f.contentDocument && f.contentDocument.querySelector('td'); "
          "return !!cell && f.contentWindow.getComputedStyle(cell).backgroundColor === 'rgb(14, 18, 29)';",
      15000));
  use_theme("light");
}

TEST_F(MailViewTest, ListAndPaneHaveNoSeriousAccessibilityFaultsInEitherTheme) {
  store("", {{"fixtures", true}, {"generate", 12}, {"generateDays", true}});
  open_view();
  for (const std::string theme : {"light", "dark"}) {
    use_theme(theme);
    // The second round starts with the mail of the first still open, so the folder is chosen again
    // before the list is looked at.
    gui_test::click(*driver_, mail_view::folder("inbox"));
    // In conversations the report and its answer are one row, the answer's.
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("antwort")));
    save_screenshot("mail-list-" + theme + ".png");
    ASSERT_TRUE(open_mail("antwort"));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::context_entry("bericht")));
    // Lets the pane finish drawing before the picture is taken and the faults are gathered.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    save_screenshot("mail-pane-" + theme + ".png");
    // Collects the faults into one text, so a failure names the theme and all of them at once.
    std::string listed;
    // The view's own screens; the frame around them is judged by the views test.
    for (const std::string& fault : gui_test::serious_accessibility_faults(*driver_, mail_view::view))
      listed += "\n  " + fault;
    EXPECT_TRUE(listed.empty()) << theme << ":" << listed;
  }
  use_theme("light");
}

TEST_F(MailViewTest, TheRowMenuAndTheSelectionBarActOnOneMailOrOnTheSelection) {
  store("", {{"generate", 3}});
  open_view();
  // The whole menu is compared, in its order. g1 is still unread, hence "Als gelesen markieren".
  EXPECT_EQ(mail_view::row_menu(*driver_, "g1"),
            (std::vector<std::string>{"Antworten", "Allen antworten", "Weiterleiten", "Als gelesen markieren",
                                      "Markieren", "Anheften", "Kategorisieren", "Archivieren", "Verschieben",
                                      "Als Junk markieren", "In neuem Fenster öffnen", "Löschen"}));
  gui_test::click(*driver_, mail_view::row_menu_item("read"));
  EXPECT_TRUE(holds("return !document.querySelector(arguments[0]).hasAttribute('data-qm-unread')",
                    json::array({mail_view::row("g1")})));
  // The row's missing mark shows that the page has changed; the keyword in the store shows that
  // the change reached the server.
  EXPECT_TRUE(gui_test::poll_until([&] { return store_state()["mails"]["g1"]["keywords"].contains("$seen"); },
                                   std::chrono::seconds(10)));

  // Pinned from the menu, the mail moves under the pinned head once the list synced.
  mail_view::row_menu(*driver_, "g3");
  gui_test::click(*driver_, mail_view::row_menu_item("pin"));
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::pinned_head));
  // The pinned mail has to be the first row of the whole list, ahead of the newer g1 and g2.
  EXPECT_TRUE(
      holds("return document.querySelector(arguments[0]).dataset.qmRow === 'g3'", json::array({mail_view::rows})));

  // A selection turns the list's header into the bar of its actions.
  mail_view::ctrl_click(*driver_, "g1");
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-bulk-count]", "1 ausgewählt"));
  // From one selected mail this button extends the selection to all three, which the count then
  // shows.
  gui_test::click(*driver_, "[data-qm-bulk-all]");
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-bulk-count]", "3 ausgewählt"));
  EXPECT_EQ(driver_->execute("return [...document.querySelectorAll('[data-qm-bulk-bar] [data-qm-bulk]')].map((b) => "
                             "b.getAttribute('aria-label'))"),
            json::array({"Als gelesen markieren", "Markieren", "Archivieren", "Verschieben", "Löschen"}));
  // The bar takes the place of the title, so the title must be absent while something is selected.
  EXPECT_FALSE(gui_test::present(*driver_, mail_view::list_title));
  gui_test::click(*driver_, "[data-qm-bulk-clear]");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::list_title));

  // Within a selection of several the menu acts on all of them.
  mail_view::ctrl_click(*driver_, "g1");
  mail_view::ctrl_click(*driver_, "g2");
  // With two mails selected the menu drops what makes sense for one mail alone, such as replying,
  // forwarding or opening a window, and keeps the actions that apply to several.
  EXPECT_EQ(mail_view::row_menu(*driver_, "g2"),
            (std::vector<std::string>{"Als gelesen markieren", "Markieren", "Kategorisieren", "Archivieren",
                                      "Verschieben", "Löschen"}));
  // The menu was opened on g2, but the action has to reach g1 as well.
  gui_test::click(*driver_, mail_view::row_menu_item("archive"));
  EXPECT_TRUE(holds("return !document.querySelector(arguments[0]) && !document.querySelector(arguments[1])",
                    json::array({mail_view::row("g1"), mail_view::row("g2")})));
  EXPECT_TRUE(gui_test::poll_until(
      [&] {
        // One snapshot serves all three conditions, so they are judged on the same state. g3 was
        // not selected and must stay out of the archive.
        const json mails = store_state()["mails"];
        return mails["g1"]["mailboxIds"].contains("archive") && mails["g2"]["mailboxIds"].contains("archive") &&
               !mails["g3"]["mailboxIds"].contains("archive");
      },
      std::chrono::seconds(10)));
  // A press beside the rows opens no menu.
  driver_->execute(
      "document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: "
      "true, button: 2}))",
      json::array({mail_view::list_title}));
  // Waits a full second, since a menu that opened late would be a fault too.
  EXPECT_FALSE(gui_test::wait_for_element(*driver_, "[data-qm-row-menu]", 1000));
}

TEST_F(MailViewTest, ASavedSearchRunsFromTheFolderPaneUntilItIsRemoved) {
  store("", {{"generate", 3}});
  open_view();
  // Typing alone does not start the search here; the Enter key sent to the field does. Searching
  // for an empty text ends a search.
  const auto search = [&](const std::string& text) {
    gui_test::search_for(*driver_, text);
    driver_->execute(
        "document.getElementById('qm-search').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: "
        "true}))");
  };
  search("Nachricht 2");
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, mail_view::list_title, "Suchergebnisse"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::save_search));
  gui_test::click(*driver_, mail_view::save_search);
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, mail_view::toast, "Suche „Nachricht 2“ gespeichert"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::saved_search("Nachricht 2")));
  // A search that is already saved is not offered for saving again.
  EXPECT_FALSE(gui_test::present(*driver_, mail_view::save_search));
  EXPECT_EQ(gui_test::text_of(*driver_, std::string(mail_view::saved_searches) + " h2"), "Gespeicherte Suchen");

  // The saved search outlives the page.
  search("");
  open_view();
  // The page has been loaded anew and the search was cleared before, so this entry can come from
  // storage alone.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::saved_search("Nachricht 2")));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, mail_view::list_title, "Posteingang"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("g3")));
  gui_test::click(*driver_, mail_view::saved_search("Nachricht 2"));
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, mail_view::list_title, "Suchergebnisse"));
  // Joining the row ids compares the whole list at once: "g2" means exactly one row, while "g2,g3"
  // would not pass.
  EXPECT_TRUE(holds("return [...document.querySelectorAll(arguments[0])].map((r) => r.dataset.qmRow).join() === 'g2'",
                    json::array({mail_view::rows})));
  // The entry of the running search is marked as the current one, as a chosen folder would be.
  EXPECT_TRUE(gui_test::present(*driver_, mail_view::saved_search("Nachricht 2") + "[aria-current='page']"));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-list-query]"), "„Nachricht 2“ · 1 Mail");
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-search-hits]"), "1 Treffer in allen Ordnern");

  EXPECT_EQ(driver_->execute("return document.querySelector(arguments[0]).getAttribute('aria-label')",
                             json::array({mail_view::remove_search("Nachricht 2")})),
            "Nachricht 2 entfernen");
  gui_test::click(*driver_, mail_view::remove_search("Nachricht 2"));
  // The removed search was the last one, so the whole section with its heading has to go and not
  // just the entry.
  EXPECT_TRUE(holds("return !document.querySelector(arguments[0])", json::array({mail_view::saved_searches})));
  search("");
  open_view();
  // After a reload the section is still missing, so the removal was stored as well.
  EXPECT_FALSE(gui_test::present(*driver_, mail_view::saved_searches));
}

TEST_F(MailViewTest, ChoosingAFolderEndsTheSearch) {
  store("", {{"generate", 3}});
  open_view();
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("g3")));
  gui_test::search_for(*driver_, "Nachricht 2");
  driver_->execute(
      "document.getElementById('qm-search').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: "
      "true}))");
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, mail_view::list_title, "Suchergebnisse"));
  // The list must be narrowed to g2 first; otherwise the return of g3 below would prove nothing.
  ASSERT_TRUE(holds("return [...document.querySelectorAll(arguments[0])].map((r) => r.dataset.qmRow).join() === 'g2'",
                    json::array({mail_view::rows})));
  gui_test::click(*driver_, mail_view::folder("inbox"));
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, mail_view::list_title, "Posteingang"));
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("g3")));
  // The field is emptied too, so it does not go on showing a search that no longer applies.
  EXPECT_EQ(driver_->execute("return document.getElementById('qm-search').value").get<std::string>(), "");
}

TEST_F(MailViewTest, TheFolderPaneEndsWithAddingAnAccountInTheShellsDialog) {
  store("", {{"generate", 1}});
  open_view();
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, mail_view::add_account, "Konto hinzufügen"));
  gui_test::click(*driver_, mail_view::add_account);
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-add-account]"));
  // Exactly one dialog may be in the document, so that the folder pane does not open a second one
  // beside the shell's.
  EXPECT_EQ(driver_->execute("return document.querySelectorAll('[data-qm-add-account]').length"), 1);
  driver_->execute(
      "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
  // The key event starts at the focused element and bubbles up, so the dialog sees it when the
  // focus lies inside it.
  EXPECT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-add-account]')", 5000));
}

TEST_F(MailViewTest, ComingBackToTheMailViewShowsTheLastListAtOnceWhileItRefreshes) {
  store("", {{"generate", 3}});
  open_view();
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("g3")));
  // Changes the route inside the running page. A reload would lose the kept list, which is in
  // memory.
  gui_test::route_to(*driver_, "/contacts");
  // The view has to be gone before it is entered again, or the rows could simply be those never
  // taken down.
  ASSERT_TRUE(holds("return !document.querySelector(arguments[0])", json::array({mail_view::view})));

  // Every list query fails from now on: only the kept view can show rows.
  store("switch", {{"failNext", 1000}, {"failMatch", "Email/query"}});
  const std::size_t from = server_->log().size();
  gui_test::route_to(*driver_, "/mail");
  // The short limit fits the claim: the rows come from what was kept, and no query can supply them
  // any more.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("g3"), 3000));
  // Makes sure that the view did ask again in the background. Without that request, its failure
  // would never have been put to the test.
  EXPECT_TRUE(gui_test::poll_until([&] { return !list_positions(from, "inbox").empty(); }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // After the failed refresh the three rows still stand and no failure state replaces them.
  EXPECT_EQ(driver_->execute("return document.querySelectorAll(arguments[0]).length", json::array({mail_view::rows})),
            3);
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-list-failed]"));

  // A new page has nothing kept: the same failures leave the list empty.
  driver_->navigate("quelmar://localhost/mail");
  // The page is loaded anew here, so there is nothing to fall back on and the failure has to show.
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-list-failed]", 20000));
  store("switch", {{"failNext", 0}});
}

TEST_F(MailViewTest, TheBannerTellsOfAutomaticRepliesAndForwardsAndTurnsTheRepliesOff) {
  store("", {{"generate", 1}});
  // The automatic replies have no start and an end far ahead, so they are active on whatever day
  // the test runs.
  const json settings = {
      {"vacation", {{"enabled", true}, {"from", nullptr}, {"to", "2099-01-01T00:00:00Z"}, {"subject", "Urlaub"}}},
      {"adminForward", {{"to", "it@example.org"}}}};
  // Stored before the view opens, so that its first reading of the settings already finds both.
  ASSERT_EQ(server_call("PUT", "/api/mail-settings", settings), 200);
  open_view();
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-banner='vacation']"));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-banner='vacation'] span"), "Automatische Antworten aktiv");
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-banner='forward'] span"),
            "Alle Mails werden an it@example.org weitergeleitet.");
  gui_test::click(*driver_, "[data-qm-banner-off]");
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, mail_view::toast, "Automatische Antworten ausgeschaltet"));
  EXPECT_TRUE(driver_->wait_for("return !document.querySelector(\"[data-qm-banner='vacation']\")"));
  // Read after the page has confirmed. Turning the replies off must change the switch alone and
  // leave the subject for the next time.
  const json vacation = store_state()["settings"]["vacation"];
  EXPECT_EQ(vacation["enabled"], false);
  EXPECT_EQ(vacation["subject"], "Urlaub");
  // The forward was set for the user by the administration and is not touched by switching off the
  // replies.
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-banner='forward']"));
}

TEST_F(MailViewTest, TheListsWidthFollowsTheSeparatorAndKeepsRoomForThePane) {
  store("", {{"generate", 1}});
  driver_->execute("localStorage.setItem('qm-list-width', '250')");
  open_view();
  const std::string width =
      "return Math.round(document.querySelector('[data-qm-message-list]').getBoundingClientRect().width)";
  // A stored width under 300 is not taken: the default of a window 1400 px wide stands.
  EXPECT_EQ(driver_->execute(width), 340);
  // Presses the right arrow on the separator as often as its argument says. One press widens the
  // list by 20 px, so a single one takes it from 340 to 360.
  const std::string step = R"JS(
    const separator = document.querySelector('[data-qm-list-separator]');
    for (let i = 0; i < arguments[0]; i++)
      separator.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true}));
  )JS";
  driver_->execute(step, json::array({1}));
  EXPECT_TRUE(driver_->wait_for(width + " === 360"));
  EXPECT_EQ(driver_->execute("return localStorage.getItem('qm-list-width')"), "360");
  // However far it moves, the pane keeps 380 px of the window.
  driver_->execute(step, json::array({40}));
  // Forty presses would ask for 360 + 40 * 20 = 1160 px. The list stops earlier, where its right
  // edge is 380 px from the window's; the folder pane to its left is part of that sum.
  EXPECT_TRUE(
      driver_->wait_for("const r = document.querySelector('[data-qm-message-list]').getBoundingClientRect(); return "
                        "window.innerWidth - r.right === 380"))
      << driver_->execute(width).dump();
  driver_->execute(
      "document.querySelector('[data-qm-list-separator]').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))");
  EXPECT_TRUE(driver_->wait_for(width + " === 340"));
  // The double click removes the stored width instead of storing 340, so the default applies
  // again. A missing entry reads as null.
  EXPECT_EQ(driver_->execute("return localStorage.getItem('qm-list-width')"), nullptr);
}

// Wide, "Neue Mail" heads the folder pane and its menu starts the other
// views' new entries; phone-wide, the folders are a drawer, the sort is a
// chip, "Neue Mail" floats over the list, and the list and the open mail
// take turns.
TEST_F(MailViewTest, TheWindowsWidthDecidesWhereTheFoldersAndNeueMailStand) {
  store("", {{"generate", 3}});
  open_view();
  ASSERT_TRUE(gui_test::present(*driver_, "[data-qm-folder-pane] [data-qm-new-split] [data-qm-new-mail]"));
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-folders-open]"));
  ASSERT_TRUE(gui_test::open_menu(*driver_, "[data-qm-new-menu]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-new-item='contact']"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-new-item='contact']"));
  // The contacts view opens its empty editor and takes "neu=1" out of the address.
  EXPECT_TRUE(driver_->wait_for(
      "return location.pathname === '/contacts' && !!document.querySelector('[data-qm-contact-editor]')"))
      << driver_->execute("return location.href").dump();
  // The query is taken out after the editor has opened, so a reload of the address would not start
  // another new contact.
  EXPECT_TRUE(driver_->wait_for("return location.search === ''"));
  open_view();

  // Gives the window its size back when the test ends, also when a failed ASSERT returns early;
  // the next tests need the wide layout. It refers to the current driver, which must not be
  // replaced while this object lives.
  struct WideAgain {
    gui_test::WebDriver& driver;
    ~WideAgain() { driver.set_window_size(1400, 900); }
  } wide_again{*driver_};
  driver_->set_window_size(420, 800);
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-new-float='shown']", 20000));
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-folder-pane]"));
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-filter='all']"));
  // The sort is a chip among the filters, named for the order it shows.
  EXPECT_FALSE(gui_test::present(*driver_, mail_view::sort_menu));
  EXPECT_TRUE(
      driver_->wait_for("return document.querySelector('[data-qm-sort-chip]')?.textContent === 'Neueste zuerst'"));
  ASSERT_TRUE(gui_test::open_menu(*driver_, mail_view::sort_chip));
  ASSERT_TRUE(gui_test::click(*driver_, mail_view::sort("oldest")));
  EXPECT_TRUE(
      driver_->wait_for("return document.querySelector('[data-qm-sort-chip]')?.textContent === 'Älteste zuerst'"));
  ASSERT_TRUE(gui_test::open_menu(*driver_, mail_view::sort_chip));
  // The order is a stored preference, so it is put back to newest first for the tests that follow.
  ASSERT_TRUE(gui_test::click(*driver_, mail_view::sort("newest")));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-folders-open]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-folder-drawer] " + mail_view::folder("archive")));
  // A drawer along the left edge over the whole height, not a box in the middle.
  EXPECT_EQ(driver_->execute("const r = document.querySelector('[data-qm-folder-drawer]').getBoundingClientRect();"
                             " return r.left === 0 && Math.round(r.height) === innerHeight"),
            true);
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-folder-drawer] " + mail_view::folder("archive")));
  // Choosing a folder closes the drawer by itself, which leaves the list free again.
  EXPECT_TRUE(gui_test::poll_until([&] { return !gui_test::present(*driver_, "[data-qm-folder-drawer]"); },
                                   std::chrono::seconds(10)));
  EXPECT_TRUE(driver_->wait_for("return document.querySelector('[data-qm-list-title]').textContent === 'Archiv'"));

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-folders-open]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-folder-drawer] " + mail_view::folder("inbox")));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-folder-drawer] " + mail_view::folder("inbox")));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("g1"), 20000));
  ASSERT_TRUE(gui_test::click(*driver_, mail_view::row("g1")));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-pane-back]", 20000));
  // The list stays in the document while the mail is open and is merely not displayed, so its
  // presence would say nothing and the computed style is asked instead.
  const std::string list_shown =
      "return getComputedStyle(document.querySelector('[data-qm-message-list]')).display !== 'none'";
  EXPECT_EQ(driver_->execute(list_shown), false);
  // The floating button belongs to the list and goes with it while a mail is being read.
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-new-float]"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-pane-back]"));
  EXPECT_TRUE(driver_->wait_for(list_shown));
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-new-float='shown']"));
}

TEST_F(MailViewTest, TheQueryOfAnEntryOpensAComposerASearchOrAMail) {
  store("", {{"generate", 3}});
  open_view();
  // Leaves for the contacts first, so that the mail view is built anew and reads the query as it
  // would on a first entry. The ASSERTs in here end the lambda and not the test.
  const auto enter = [&](const std::string& path) {
    gui_test::route_to(*driver_, "/contacts");
    ASSERT_TRUE(holds("return !document.querySelector(arguments[0])", json::array({mail_view::view})));
    gui_test::route_to(*driver_, path);
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::view));
  };
  enter("/mail?compose=clara%40example.org");
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, composer::chip("clara@example.org"), 20000));

  // An empty composer; the address loses the query.
  enter("/mail?neu=1");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, composer::composer, 20000));
  // The recipient of the composer opened before must not turn up in the new one.
  EXPECT_FALSE(gui_test::present(*driver_, composer::chip("clara@example.org")));
  // With the query gone, a reload would not open yet another composer.
  EXPECT_EQ(driver_->execute("return location.pathname + location.search"), "/mail");

  enter("/mail?mail=g2");
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::pane("g2") + " iframe[data-mail-frame]", 20000));

  enter("/mail?q=Nachricht%203");
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, mail_view::list_title, "Suchergebnisse"));
  EXPECT_TRUE(holds("return [...document.querySelectorAll(arguments[0])].map((r) => r.dataset.qmRow).join() === 'g3'",
                    json::array({mail_view::rows})));
}

TEST_F(MailViewTest, TheCategoryChipFiltersTheListByACategoryInUse) {
  store("", {{"generate", 3}});
  // A batch of one call in the form [name, arguments, id]. The arrays are spelled out because
  // nested braces alone could be read as an object. The path "keywords/qm-cat-blue" sets this one
  // keyword and leaves the others of g2 as they are.
  const json set = {
      {"calls",
       json::array({json::array({"Email/set", {{"update", {{"g2", {{"keywords/qm-cat-blue", true}}}}}}, "s"})})}};
  ASSERT_EQ(server_call("POST", "/api/jmap", set), 200);
  const std::string user_prefs = "qm:mail-prefs:anna@example.org";
  // Written before the view opens, which then finds the category switched on. The other
  // preferences under the user's key are kept.
  driver_->execute(R"JS(
    const prefs = JSON.parse(localStorage.getItem(arguments[0]) || '{}');
    prefs.categoriesOn = ['blue'];
    localStorage.setItem(arguments[0], JSON.stringify(prefs));
  )JS",
                   json::array({user_prefs}));
  open_view();
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-category-filter]", "Kategorie"));
  // At the list's narrowest the chips wrap inside it: none runs into the reading pane.
  EXPECT_TRUE(driver_
                  ->execute(R"JS(
    const list = document.querySelector('[data-qm-message-list]');
    list.style.width = '300px';
    const right = list.getBoundingClientRect().right;
    return [...list.querySelectorAll('[data-qm-filter], [data-qm-category-filter]')].every((c) => c.getBoundingClientRect().right <= right + 0.5);
  )JS")
                  .get<bool>());
  ASSERT_TRUE(gui_test::open_menu(*driver_, "[data-qm-category-filter]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-category-choice='blue']"));
  gui_test::click(*driver_, "[data-qm-category-choice='blue']");
  const std::string listed =
      "return [...document.querySelectorAll(arguments[0])].map((r) => r.dataset.qmRow).join() === arguments[1]";
  // The ids are joined in list order: "g2" means that this mail alone is left.
  EXPECT_TRUE(holds(listed, json::array({mail_view::rows, "g2"})));
  // With a category chosen, the chip shows that category's name, here "Rechnungen" for "blue", in
  // place of the general "Kategorie".
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-category-filter]"), "Rechnungen");
  // Choosing the active category again shows every mail.
  ASSERT_TRUE(gui_test::open_menu(*driver_, "[data-qm-category-filter]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-category-choice='blue']"));
  gui_test::click(*driver_, "[data-qm-category-choice='blue']");
  EXPECT_TRUE(holds(listed, json::array({mail_view::rows, "g1,g2,g3"})));
  // Takes the entry out again, since localStorage outlives this test, and leaves the user's other
  // preferences in place.
  driver_->execute(R"JS(
    const prefs = JSON.parse(localStorage.getItem(arguments[0]) || '{}');
    delete prefs.categoriesOn;
    localStorage.setItem(arguments[0], JSON.stringify(prefs));
  )JS",
                   json::array({user_prefs}));
}

TEST_F(MailViewTest, ChangedSettingsReadTheFoldersAndTheBannerAgain) {
  store("", {{"generate", 1}});
  open_view();
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, mail_view::folder("projekte"), "Projekte"));
  // The banner must be missing at first, so that its appearance below can be put down to the
  // changed settings.
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-banner='vacation']"));
  // Renames the folder through a patch of its name alone. This and the next call go straight to
  // the server, so the open page still shows "Projekte" and no banner.
  const json rename = {
      {"calls", json::array({json::array({"Mailbox/set", {{"update", {{"projekte", {{"name", "Kunden"}}}}}}, "s"})})}};
  ASSERT_EQ(server_call("POST", "/api/jmap", rename), 200);
  ASSERT_EQ(server_call("PUT", "/api/mail-settings", json{{"vacation", {{"enabled", true}}}}), 200);
  driver_->execute("dispatchEvent(new CustomEvent('qm:settings-changed'))");
  // The page is not reloaded, so the new name and the banner can come from the event alone, which
  // has to make the view read both the folders and the settings.
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, mail_view::folder("projekte"), "Kunden", 5000));
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-banner='vacation']", 5000));
}

}  // namespace
