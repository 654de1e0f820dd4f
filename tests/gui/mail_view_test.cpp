// The mail view in the real program against the stand-in's mail store:
// paging and its failure row, a sort the server refuses, hostile mails in the
// frame, an inline picture under the frame's policy, trusted senders
// across a restart, junk, a desktop notification, the
// accessibility of list and pane in both themes, and screenshots of both.
#include "bus_peer.hpp"
#include "page_helpers.hpp"
#include "pages/composer.hpp"
#include "pages/mail_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
    server_->script(gui_test::json_rule("GET", "/api/app/bootstrap", 200, json{{"user", "anna@example.org"}}, "", false));
    start_trusting_program();
  }
  // The web view fetches allowed remote images from the stand-in itself, so it trusts its certificate.
  static void start_trusting_program() {
    driver_ = std::make_unique<gui_test::WebDriver>();
    driver_->start_app_trusting(gui_test::app_binary(), "127.0.0.1", (server_->state_dir() / "server.pem").string());
    driver_->set_window_size(1400, 900);
  }
  static void TearDownTestSuite() {
    gui_test::StandInAppTest::TearDownTestSuite();
    notifications_.reset();
  }

  static void store(const std::string& action, const json& config) { gui_test::mail_store(*server_, action, config); }

  // Opens the mail view in German and waits for its first rows.
  static void open_view() {
    driver_->navigate("quelmar://localhost/mail");
    ASSERT_TRUE(gui_test::use_german(*driver_));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::rows, 20000)) << gui_test::text_of(*driver_, "#root").substr(0, 300);
  }

  // The paths the stand-in was asked for since entry `from` of its log.
  static std::vector<std::string> paths_since(std::size_t from, const std::string& prefix) {
    std::vector<std::string> found;
    const json log = server_->log();
    for (std::size_t i = from; i < log.size(); ++i) {
      const std::string path = log[i]["path"].get<std::string>();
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
      const json body = json::parse(test_support::base64_decode(log[i]["body_b64"].get<std::string>()), nullptr, false);
      if (!body.is_object() || !body.contains("calls")) continue;
      for (const json& call : body["calls"]) {
        const json& args = call[1];
        if (call[0] == "Email/query" && call[2] == "q" && args.value("limit", 0) == 50 &&
            args["filter"].value("inMailbox", "") == mailbox)
          positions.push_back(args.value("position", -1));
      }
    }
    return positions;
  }

  // Scrolls to the list's end until the row is drawn (later pages may still come).
  static bool scroll_until_row(const std::string& id) {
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
    json last;
    int same = 0;
    return gui_test::poll_until(
        [&] {
          const json box = driver_->execute(
              "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x, r.y, r.width, r.height];",
              json::array({selector}));
          same = box == last ? same + 1 : 0;
          last = box;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return same >= 3;
        },
        std::chrono::seconds(15));
  }

  static json frame_facts() {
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

  static void use_theme(const std::string& theme) {
    driver_->execute(R"JS(
      const prefs = JSON.parse(localStorage.getItem('qm:mail-prefs') || '{}');
      prefs.theme = arguments[0];
      localStorage.setItem('qm:mail-prefs', JSON.stringify(prefs));
      dispatchEvent(new Event('qm:mail-prefs-changed'));
    )JS",
                     json::array({theme}));
    driver_->wait_for(theme == "dark" ? "return document.documentElement.getAttribute('data-theme') === 'dark'"
                                      : "return !document.documentElement.hasAttribute('data-theme')",
                      5000);
  }

  static void save_screenshot(const std::string& name) {
    const std::string png = driver_->screenshot();
    std::ofstream(std::string(QUELMAR_SOURCE_DIR) + "/build/" + name, std::ios::binary) << png;
  }

  static inline std::unique_ptr<bus_test::Peer> notifications_;
};

TEST_F(MailViewTest, PagesByTheQueryCountAndEndsInTheFailureRowAfterTheRetries) {
  store("", {{"generate", 120}, {"pinned", json::array({80})}});
  const std::size_t from = server_->log().size();
  open_view();
  // A pinned mail off the first page is listed first and does not shift the pages.
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::pinned_head));
  EXPECT_EQ(driver_->execute("return document.querySelector(arguments[0]).dataset.qmRow", json::array({mail_view::rows})), "g80");
  for (int round = 0; round < 40 && list_positions(from, "inbox").size() < 3; ++round) {
    mail_view::scroll_list_to_end(*driver_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(list_positions(from, "inbox"), (std::vector<int>{0, 50, 100}));
  EXPECT_TRUE(scroll_until_row("g120"));

  // The second page fails four times (the first try and three retries after 2, 5 and 15 s).
  store("", {{"generate", 120}});
  store("switch", {{"failNext", 4}, {"failMatch", "\"position\":50"}});
  open_view();
  mail_view::scroll_list_to_end(*driver_);
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::page_failed, 40000));
  EXPECT_EQ(gui_test::text_of(*driver_, mail_view::page_failed_text), "Das Laden ist fehlgeschlagen. Bitte versuchen Sie es erneut.");
  EXPECT_EQ(gui_test::text_of(*driver_, mail_view::page_failed_retry), "Erneut versuchen");
  gui_test::click(*driver_, mail_view::page_failed_retry);
  EXPECT_TRUE(scroll_until_row("g120"));
  EXPECT_FALSE(gui_test::wait_for_element(*driver_, mail_view::page_failed, 500));
}

TEST_F(MailViewTest, ASortTheServerRefusesFallsBackToNewestAndIsSaved) {
  store("", {{"fixtures", true}});
  store("switch", {{"unsupportedSort", true}});
  open_view();
  ASSERT_TRUE(gui_test::open_menu(*driver_, mail_view::sort_menu));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::sort("size")));
  gui_test::click(*driver_, mail_view::sort("size"));
  EXPECT_TRUE(driver_->wait_for(
      "return document.body.textContent.includes('Diese Sortierung ist hier nicht möglich. Die Liste ist wieder nach Datum sortiert.')"));
  EXPECT_TRUE(driver_->wait_for("return JSON.parse(localStorage.getItem('qm:mail-prefs')).sort === 'newest'"));
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("feindlich")));
}

TEST_F(MailViewTest, AHostileMailRunsNothingLoadsNothingAndOpensNothing) {
  store("", {{"fixtures", true}});
  open_view();
  const std::size_t from = server_->log().size();
  ASSERT_TRUE(open_mail("feindlich"));
  ASSERT_TRUE(driver_->wait_for(
      "const f = document.querySelector(" + json(mail_view::mail_frame).dump() + "); "
      "return !!f.contentDocument && !!f.contentDocument.body && f.contentDocument.body.textContent.includes('Sonderangebot')"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const json facts = frame_facts();
  EXPECT_EQ(facts["sandbox"], "allow-same-origin allow-popups allow-popups-to-escape-sandbox");
  EXPECT_EQ(facts["scripts"], 0);
  EXPECT_EQ(facts["handlers"], 0);
  EXPECT_EQ(facts["refresh"], 0);
  EXPECT_EQ(facts["forms"], 0);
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
  EXPECT_TRUE(driver_->wait_for(
      "const f = document.querySelector(" + json(mail_view::pane("logo") + " iframe[data-mail-frame]").dump() + "); "
      "const img = f && f.contentDocument && f.contentDocument.getElementById('innen'); "
      "return !!img && img.complete && img.naturalWidth === 2 && img.getAttribute('src').includes('/api/blob/blob-logo-2')",
      15000));
  const std::vector<std::string> blobs = paths_since(from, "/api/blob/");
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
  ASSERT_TRUE(driver_->wait_for("const f = document.querySelector(" + json(frame).dump() + "); " +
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
  EXPECT_TRUE(driver_->wait_for("return document.querySelector(" + json(composer::subject).dump() + ").value === 'Logo'"));
  EXPECT_TRUE(driver_->wait_for("return document.querySelector(" + json(composer::composer).dump() +
                                ").textContent.includes('nora@example.org')"))
      << gui_test::text_of(*driver_, composer::composer).substr(0, 300);
  EXPECT_EQ(driver_->execute("return location.pathname"), "/mail");
}

TEST_F(MailViewTest, ATrustedSenderStaysTrustedAfterARestartButNeverInJunk) {
  store("", {{"fixtures", true}});
  open_view();
  std::size_t from = server_->log().size();
  ASSERT_TRUE(open_mail("fotos"));
  const std::string trust =
      "const b = [...document.querySelectorAll(" + json(mail_view::pane_buttons).dump() + ")].find((b) => b.textContent.trim() === 'Absender vertrauen'); "
      "if (b) b.click(); return !!b;";
  ASSERT_TRUE(driver_->wait_for(trust, 15000));
  EXPECT_TRUE(gui_test::poll_until([&] { return !paths_since(from, "/bild/ausflug.png").empty(); }, std::chrono::seconds(20)))
      << driver_->execute("const f = document.querySelector(arguments[0]); "
                          "return f && f.contentDocument ? f.contentDocument.documentElement.outerHTML.slice(0, 1500) : null",
                          json::array({mail_view::mail_frame}))
             .dump();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the preference reaches the store

  driver_.reset();
  ASSERT_TRUE(gui_test::program_ended());
  start_trusting_program();
  from = server_->log().size();
  open_view();
  ASSERT_TRUE(open_mail("fotos"));
  EXPECT_TRUE(gui_test::poll_until([&] { return !paths_since(from, "/bild/ausflug.png").empty(); }, std::chrono::seconds(20)));

  // The same sender's hostile mail in junk loads nothing even though the sender is trusted.
  driver_->execute("localStorage.setItem('qm:mail-prefs:anna@example.org', JSON.stringify({...JSON.parse(localStorage.getItem('qm:mail-prefs:anna@example.org') || '{}'), trustedSenders: ['nora@example.org', 'werbung@example.net']})); dispatchEvent(new Event('qm:mail-prefs-changed'));");
  from = server_->log().size();
  gui_test::click(*driver_, mail_view::folder("junk"));
  ASSERT_TRUE(open_mail("junk"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(paths_since(from, "/bild/").empty());
}

TEST_F(MailViewTest, NewMailReachesTheDesktopNotificationServer) {
  store("", {{"fixtures", true}});
  open_view();
  // The first check only sets the mark; the user then looks at another folder.
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        for (const json& entry : server_->log())
          if (entry["path"] == "/api/jmap" && test_support::base64_decode(entry["body_b64"].get<std::string>()).find("\"limit\":10") != std::string::npos)
            return true;
        return false;
      },
      std::chrono::seconds(15)));
  gui_test::click(*driver_, mail_view::folder("projekte"));
  store("", {{"add", true}, {"generate", 1}, {"prefix", "n"}});
  driver_->execute("dispatchEvent(new Event('qm:mail-changed'))");
  json calls;
  const bool shown = gui_test::poll_until(
      [&] {
        GVariant* reply = g_dbus_connection_call_sync(bus_test::session_bus(), "org.freedesktop.Notifications", "/test", "com.quelmar.Test", "Calls",
                                                      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply == nullptr) return false;
        const gchar* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        calls = json::parse(text);
        g_variant_unref(reply);
        return !calls.empty();
      },
      std::chrono::seconds(15));
  ASSERT_TRUE(shown);
  EXPECT_EQ(calls[0]["summary"], "Absender 1");
  EXPECT_EQ(calls[0]["body"], "Nachricht n 1");
}

TEST_F(MailViewTest, ListAndPaneHaveNoSeriousAccessibilityFaultsInEitherTheme) {
  store("", {{"fixtures", true}, {"generate", 12}, {"generateDays", true}});
  open_view();
  for (const std::string theme : {"light", "dark"}) {
    use_theme(theme);
    gui_test::click(*driver_, mail_view::folder("inbox"));
    // In conversations the report and its answer are one row, the answer's.
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::row("antwort")));
    save_screenshot("mail-list-" + theme + ".png");
    ASSERT_TRUE(open_mail("antwort"));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::context_entry("bericht")));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    save_screenshot("mail-pane-" + theme + ".png");
    std::string listed;
    // The view's own screens; the frame around them is judged by the views test.
    for (const std::string& fault : gui_test::serious_accessibility_faults(*driver_, mail_view::view)) listed += "\n  " + fault;
    EXPECT_TRUE(listed.empty()) << theme << ":" << listed;
  }
  use_theme("light");
}

}  // namespace
