// The mail view of device-only mode on a mailbox at Dovecot (started by the
// test): a mail that arrives while the inbox is shown appears by itself, and
// "Rückgängig" after an archive brings the mail back (the move gave it a new
// id) or says that it could not.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "local_mailbox.hpp"
#include "page_helpers.hpp"
#include "pages/composer.hpp"
#include "pages/mail_view.hpp"
#include "pages/start_page.hpp"
#include "tests/support/relay.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/tls_server.hpp"

namespace {

using gui_test::LocalMailbox;
using nlohmann::json;
namespace mail_view = gui_test::mail_view;

std::string mail_text(const std::string& subject) {
  return "From: a@example.org\r\nTo: " + std::string(LocalMailbox::user) + "\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>{}(subject)) + "@example.org>\r\n\r\nHallo\r\n";
}

class DeviceOnlyMailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(test_support::make_temp_dir("quelmar-device-mail"));
    ASSERT_TRUE(test_support::make_certificate(*dir_ / "ca", "DNS:quelmar-test-ca"));
    ::setenv("SSL_CERT_FILE", (*dir_ / "ca" / "cert.pem").c_str(), 1);
    mailbox_ = new LocalMailbox(*dir_, {*dir_ / "ca" / "cert.pem", *dir_ / "ca" / "key.pem"});
    ASSERT_TRUE(mailbox_->running()) << mailbox_->dovecot().log();
    // The program reaches Dovecot through a relay that can fall silent.
    relay_ = new test_support::FreezingRelay(mailbox_->dovecot().plain_port());
    // A mailbox of real size: more than a page of older mails below the three shown.
    for (int i = 1; i <= 117; ++i) {
      std::ofstream mail(mailbox_->dovecot().maildir(LocalMailbox::user) / "cur" /
                         ("1600000000." + std::to_string(1000 + i) + ".seed:2,S"));
      mail << mail_text("Alt " + std::to_string(i));
    }
    for (int i = 1; i <= 3; ++i) {
      std::ofstream mail(mailbox_->dovecot().maildir(LocalMailbox::user) / "cur" /
                         ("1700000000." + std::to_string(i) + ".seed:2,"));
      mail << mail_text("Post " + std::to_string(i));
    }
    for (const char* folder : {".Drafts", ".Sent"}) {
      for (const char* part : {"cur", "new", "tmp"}) {
        std::filesystem::create_directories(mailbox_->dovecot().maildir(LocalMailbox::user) / folder / part);
      }
    }
    mailbox_->dovecot().own_mail();
    driver_ = new gui_test::WebDriver();
    driver_->start_app(gui_test::app_binary());
    ASSERT_TRUE(gui_test::page_rendered(*driver_));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, gui_test::start_page::ready, 30000)) << driver_->url();
    const json added = mailbox_->add(*driver_, relay_->port());
    ASSERT_EQ(added["body"]["local"], true) << added.dump();
    ASSERT_TRUE(gui_test::use_german(*driver_));
    driver_->navigate("quelmar://localhost/mail");
    ASSERT_TRUE(listed("Post 3", 30000)) << driver_->url();
    driver_->execute(R"JS(
      window.__toasts = [];
      new MutationObserver(() => {
        for (const t of document.querySelectorAll(arguments[0])) if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent);
      }).observe(document.body, {subtree: true, childList: true, characterData: true});
    )JS",
                     json::array({mail_view::toast}));
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete relay_;
    delete mailbox_;
    if (dir_ != nullptr) std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << mailbox_->dovecot().log() << "\ntoasts: " << driver_->execute("return window.__toasts").dump()
                << "\n";
  }

  // Delivers a mail into the inbox's maildir as a local delivery agent does.
  static void drop_mail(const std::string& subject, const std::string& file) {
    const std::filesystem::path maildir = mailbox_->dovecot().maildir(LocalMailbox::user);
    {
      std::ofstream mail(maildir / "tmp" / file);
      mail << mail_text(subject);
    }
    std::filesystem::rename(maildir / "tmp" / file, maildir / "new" / file);
    mailbox_->dovecot().own_mail();
  }
  static std::string row_js(const std::string& subject) {
    return "[...document.querySelectorAll(" + json(mail_view::rows).dump() + ")].find((r) => r.textContent.includes(" +
           json(subject).dump() + "))";
  }
  // Whether a row of the list shows the subject within the time.
  static bool listed(const std::string& subject, int timeout_ms) {
    return driver_->wait_for("return !!" + row_js(subject), timeout_ms);
  }
  static bool body_says(const std::string& text, int timeout_ms = 15000) {
    return driver_->wait_for("return document.body.textContent.includes(" + json(text).dump() + ")", timeout_ms);
  }
  static bool click_text(const std::string& within, const std::string& text) {
    return driver_->wait_for("const b = [...document.querySelectorAll(" + json(within + " button").dump() +
                                 ")].find((b) => b.textContent.trim() === " + json(text).dump() +
                                 " && !b.disabled); if (b) b.click(); return !!b;",
                             10000);
  }
  // Opens the mail's row and archives it with the key "e".
  static void archive(const std::string& subject) {
    driver_->execute(row_js(subject) + ".click()");
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-reading-pane][data-qm-mail-id]", 20000));
    driver_->execute(row_js(subject) + ".dispatchEvent(new KeyboardEvent('keydown', {key: 'e', bubbles: true}))");
    ASSERT_TRUE(body_says("Verschoben nach Archiv", 30000));
  }
  // The subjects of a folder's mails, asked of the bridge through the page.
  static std::set<std::string> subjects_in(const std::string& role) {
    const json boxes = gui_test::page_call(
        *driver_, "POST", "/api/jmap", {{"calls", json::array({json::array({"Mailbox/get", json::object(), "m"})})}});
    std::string id;
    for (const json& box : boxes["body"]["methodResponses"][0][1]["list"]) {
      if (box["role"] == role) id = box["id"];
    }
    if (id.empty()) return {};
    const json listed = gui_test::page_call(
        *driver_, "POST", "/api/jmap",
        {{"calls", json::array({json::array({"Email/query", {{"filter", {{"inMailbox", id}}}}, "q"}),
                                json::array({"Email/get",
                                             {{"#ids", {{"resultOf", "q"}, {"name", "Email/query"}, {"path", "/ids"}}},
                                              {"properties", json::array({"subject"})}},
                                             "g"})})}});
    std::set<std::string> out;
    for (const json& email : listed["body"]["methodResponses"][1][1]["list"])
      out.insert(email["subject"].get<std::string>());
    return out;
  }

  // Whether a search (for texts made of `word` and a number) comes to be
  // answered from the mails stored on the device within 90 s: once the
  // bridge has given up its connection to the ended server.
  static bool answered_from_the_device(const std::string& word) {
    int round = 0;
    return gui_test::poll_until(
        [&] {
          const json got = gui_test::page_call(
              *driver_, "POST", "/api/jmap",
              {{"calls", json::array({json::array(
                             {"Email/query", {{"filter", {{"text", word + std::to_string(++round)}}}}, "q"})})}});
          return got["body"]["methodResponses"][0][1]["accountId"] == "offline";
        },
        std::chrono::seconds(90));
  }

  // The status line's connection notice.
  static constexpr const char* offline_notice = "[data-qm-status-bar][data-qm-offline]";

  static inline std::filesystem::path* dir_ = nullptr;
  static inline LocalMailbox* mailbox_ = nullptr;
  static inline test_support::FreezingRelay* relay_ = nullptr;
  static inline gui_test::WebDriver* driver_ = nullptr;
};

// Nobody touches the window: the view's own refresh must reach the mailbox.
TEST_F(DeviceOnlyMailTest, AMailArrivingWhileTheInboxShowsAppearsWithin35Seconds) {
  ASSERT_TRUE(listed("Post 1", 15000));
  drop_mail("Neu angekommen", "1700000100.arrived.host");
  EXPECT_TRUE(listed("Neu angekommen", 35000));
}

// The connection the program keeps open falls silent (a network gone without
// a word, as after a changed Wi-Fi or a sleeping laptop): the next refresh
// gives it up within seconds and the mail still appears within 35 s.
TEST_F(DeviceOnlyMailTest, AMailArrivingAfterTheKeptConnectionFellSilentAppearsWithin35Seconds) {
  ASSERT_TRUE(listed("Post 1", 15000));
  relay_->freeze();
  drop_mail("Nach der Funkstille", "1700000200.silent.host");
  EXPECT_TRUE(listed("Nach der Funkstille", 35000));
}

// The archived mail has another id in Archiv; the undo finds it there.
TEST_F(DeviceOnlyMailTest, UndoAfterArchivingBringsTheMailBack) {
  ASSERT_TRUE(listed("Post 2", 15000));
  ASSERT_NO_FATAL_FAILURE(archive("Post 2"));
  ASSERT_EQ(subjects_in("archive").count("Post 2"), 1u);
  ASSERT_TRUE(click_text(mail_view::toast, "Rückgängig"));
  EXPECT_TRUE(body_says("Rückgängig gemacht", 30000));
  EXPECT_EQ(subjects_in("inbox").count("Post 2"), 1u);
  EXPECT_EQ(subjects_in("archive").count("Post 2"), 0u);
  EXPECT_TRUE(listed("Post 2", 35000));
}

// A mail gone from the target before the undo: the page says it was not undone.
TEST_F(DeviceOnlyMailTest, AnUndoTheServerDidNotDoIsNotReportedAsDone) {
  ASSERT_TRUE(listed("Post 1", 15000));
  ASSERT_NO_FATAL_FAILURE(archive("Post 1"));
  ASSERT_EQ(subjects_in("archive").count("Post 1"), 1u);
  mailbox_->dovecot().doveadm("expunge -u " + std::string(LocalMailbox::user) + " mailbox Archiv all");
  ASSERT_EQ(subjects_in("archive").count("Post 1"), 0u);
  ASSERT_TRUE(click_text(mail_view::toast, "Rückgängig"));
  EXPECT_TRUE(body_says("Nicht rückgängig gemacht", 30000));
  EXPECT_FALSE(body_says("Rückgängig gemacht", 1000));
}

// Dovecot away: the move waits in the outbox, the mail leaves the list at
// once and stays out while the list comes from the device's store; with
// Dovecot back the move is made there.
TEST_F(DeviceOnlyMailTest, AMoveWhileTheMailboxIsAwayLeavesTheListAndWaits) {
  ASSERT_TRUE(listed("Post 3", 15000));
  driver_->execute(row_js("Post 3") + ".click()");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-reading-pane][data-qm-mail-id]", 20000));
  mailbox_->dovecot().stop();
  ASSERT_TRUE(answered_from_the_device("weg"));
  driver_->execute(row_js("Post 3") + ".dispatchEvent(new KeyboardEvent('keydown', {key: 'e', bubbles: true}))");
  ASSERT_TRUE(driver_->wait_for("return [...document.querySelectorAll(" + json(mail_view::toast).dump() +
                                    ")].some((t) => t.textContent.startsWith('Verschoben nach Archiv'))",
                                30000));
  // The status line says the mailbox is away within its poll interval, and
  // no answer the bridge gives from its own tables meanwhile hides it again.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, offline_notice, 10000));
  driver_->execute(R"JS(
      window.__noticeLeft = false;
      new MutationObserver(() => {
        if (!document.querySelector(arguments[0])) window.__noticeLeft = true;
      }).observe(document.body, {subtree: true, childList: true, attributes: true});
    )JS",
                   json::array({offline_notice}));
  // Past the next refresh, whose list comes from the device's store.
  EXPECT_FALSE(listed("Post 3", 35000));
  EXPECT_EQ(driver_->execute("return window.__noticeLeft"), false);
  EXPECT_NE(driver_->execute("return !!document.querySelector(arguments[0])", json::array({offline_notice})), false);

  ASSERT_TRUE(mailbox_->dovecot().start()) << mailbox_->dovecot().log();
  EXPECT_TRUE(
      gui_test::poll_until([] { return subjects_in("archive").count("Post 3") == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(subjects_in("inbox").count("Post 3"), 0u);
  EXPECT_TRUE(driver_->wait_for("return !" + row_js("Post 3"), 40000));
  // The view's next refresh reaches Dovecot: the notice goes.
  EXPECT_TRUE(driver_->wait_for("return !document.querySelector(" + json(offline_notice).dump() + ")", 40000));
}

// A mail sent while the mailbox is away (held 5 s in the page, so the draft
// is saved again into the outbox first) leaves once it is back, and its drafts
// go as they do for a send online: the destroy of the queued draft waits in
// the outbox behind the row that makes it.
TEST_F(DeviceOnlyMailTest, AMailSentWhileTheMailboxIsAwayLeavesNoDraftBehind) {
  ASSERT_NO_FATAL_FAILURE(gui_test::open_mail_view(*driver_, 5));
  ASSERT_NO_FATAL_FAILURE(gui_test::composer::write_new(*driver_, "ben@example.org", "Unterwegs geschrieben"));
  ASSERT_TRUE(click_text(gui_test::composer::composer, "Entwurf speichern"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, gui_test::composer::saved_at, "Entwurf gespeichert"));
  ASSERT_EQ(subjects_in("drafts").count("Unterwegs geschrieben"), 1u);

  mailbox_->dovecot().stop();
  ASSERT_TRUE(answered_from_the_device("fort"));
  ASSERT_TRUE(click_text(gui_test::composer::composer, "Senden"));
  ASSERT_TRUE(body_says("Die Mail liegt im Ausgang", 45000));

  ASSERT_TRUE(mailbox_->dovecot().start()) << mailbox_->dovecot().log();
  EXPECT_TRUE(gui_test::poll_until(
      [] {
        gui_test::page_call(*driver_, "POST", "/app/outbox/flush", json::object());
        const json status = gui_test::page_call(*driver_, "POST", "/app/status", json::object());
        return status["body"]["outbox"].empty();
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(subjects_in("sent").count("Unterwegs geschrieben"), 1u);
  EXPECT_EQ(subjects_in("drafts").count("Unterwegs geschrieben"), 0u);
}

}  // namespace
