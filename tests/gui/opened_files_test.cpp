// Files opened from the command line while the program runs: a second start
// hands them to the running window. A mail file (.eml) is uploaded and read
// by the server in a window of its own; a calendar file (.ics) shows its
// event in a dialog and goes into the default calendar without invitations.
#include "page_helpers.hpp"
#include "pages/mail_view.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class OpenedFilesTest : public gui_test::SignedInAppTest {
 protected:
  // The store is filled before the page loads. The contacts view is a deliberate start: tests that
  // later wait for a path beginning with "/mail" would pass at once if the page already stood
  // there.
  void SetUp() override {
    gui_test::mail_store(*server_, "", {{"generate", 2}});
    driver_->navigate("quelmar://localhost/contacts");
    ASSERT_TRUE(gui_test::use_german(*driver_));
    // The process id keeps test processes running side by side apart; process 4711 uses
    // quelmar-opened-4711. Tests of one process share the name, which works because TearDown
    // removes the folder after each.
    folder_ = fs::temp_directory_path() / ("quelmar-opened-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The unnamed stream is closed at the end of its statement, so the content is written out before
  // the path goes to hand_over. Binary mode keeps the \r\n line ends of mail and calendar files as
  // given.
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Returns nothing because the ASSERT macros leave with a plain return; a failure ends this
  // helper, not the test that called it.
  static void hand_over(const fs::path& file) {
    const std::optional<int> ended = gui_test::run_second_start({file.string()});
    ASSERT_TRUE(ended.has_value()) << "second start did not end";
    // The value is a wait status, not an exit code: on Linux an exit with 3 arrives as 768.
    // WIFEXITED comes first since WEXITSTATUS means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
  }

  // Whether a logged request to `path` carried `needle` in its body.
  static bool asked(const std::string& path, const std::string& needle) {
    for (const json& entry : server_->requests_to(path)) {
      // The log keeps bodies in base64, so the text can be found only after decoding.
      if (test_support::base64_decode(entry["body_b64"].get<std::string>()).find(needle) != std::string::npos)
        return true;
    }
    return false;
  }

  // Uploads `mail` from the page as the hand-off does and opens the window of that file in the main view.
  static std::string open_file_window(const std::string& mail, const std::string& name) {
    // The script's last argument is the callback that ends the asynchronous call. A failed request
    // or an answer that is not JSON gives null, which becomes the empty id that callers assert
    // against.
    const json blob = driver_->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      fetch('/api/upload', {method: 'POST', headers: {'Content-Type': 'message/rfc822'}, body: arguments[0]})
        .then((r) => r.json()).then((a) => done(a.blobId), () => done(null));
    )JS",
                                             json::array({mail}));
    if (!blob.is_string()) return "";
    const std::string id = blob.get<std::string>();
    // Id and name enter the query unescaped, so a name must need no percent-encoding, as
    // "Brief.eml" does.
    driver_->navigate("quelmar://localhost/window/datei?blob=" + id + "&name=" + name);
    return id;
  }

  // The texts of the pane's buttons under `selector`, in order.
  static std::vector<std::string> texts_of(const std::string& selector) {
    std::vector<std::string> texts;
    // Reads the page once without waiting; callers first wait for an element that shows the
    // buttons or menu are there.
    for (const json& text : driver_->execute(
             "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", json::array({selector})))
      texts.push_back(text.get<std::string>());
    return texts;
  }

  // Escape on the open menu, as the keyboard gives it.
  static void close_menu() {
    // The event starts at the focused element, or at the body without one, and bubbles so that
    // listeners further up receive it too.
    driver_->execute(
        "(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: "
        "true}))");
  }

  fs::path folder_;
};

// The sender's address is also the recipient chip expected when the mail is answered, so the two
// must change together.
const std::string kept_mail =
    "From: Bert <bert@example.org>\r\nTo: anna@example.org\r\nSubject: Vom Schreibtisch\r\n"
    "Message-ID: <datei-2@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAus einer Datei.\r\n";

TEST_F(OpenedFilesTest, TheWindowOfAMailFileOffersAnsweringKeepingAndItsMenu) {
  ASSERT_FALSE(open_file_window(kept_mail, "Brief.eml").empty());
  namespace mv = gui_test::mail_view;
  // This wait also gives the later checks for missing actions their meaning: on a page not yet
  // drawn, flag and move would be absent anyway.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-file-window] [data-qm-file-keep]", 20000));
  // Comparing the whole list fixes the order and rules out further buttons, such as the "Löschen"
  // that a kept mail has.
  EXPECT_EQ(texts_of("[data-qm-reading-pane] [data-qm-mail-actions] button"),
            (std::vector<std::string>{"Antworten", "Allen antworten", "Weiterleiten", "In den Posteingang legen"}));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-file-note]"),
            "Diese Datei wurde nicht über Ihr Postfach zugestellt.");
  // A file lies in no mailbox: nothing to flag, move or archive.
  EXPECT_FALSE(gui_test::present(*driver_, mv::action("flag")));
  EXPECT_FALSE(gui_test::present(*driver_, mv::action("move")));
  ASSERT_TRUE(gui_test::open_menu(*driver_, mv::pane_more));
  // open_menu reports only that the press was sent, so the entries need a wait of their own.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mv::menu_action("header")));
  EXPECT_EQ(texts_of("[data-qm-menu-action]"),
            (std::vector<std::string>{"Als Anlage weiterleiten", "Drucken", "Als PDF speichern", "Als Datei speichern",
                                      "Nachrichtenkopf anzeigen"}));
  close_menu();

  // An answer is written in the window and goes to the sender.
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-mail-actions] " + mv::action("reply")));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-file-window] [data-qm-composer]", 20000));
  EXPECT_TRUE(driver_->wait_for(
      "return !!document.querySelector(\"[data-qm-file-window] [data-qm-composer] [data-qm-chip='bert@example.org']\")",
      10000));
}

TEST_F(OpenedFilesTest, AKeptMailFileIsAMailOfTheInboxWithAllActionsAndTheNote) {
  ASSERT_FALSE(open_file_window(kept_mail, "Brief.eml").empty());
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-file-keep]", 20000));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-file-keep]"));
  // Keeping the file moves the window from its file address to that of the new mail. The lookahead
  // rejects "/window/datei" and accepts, for example, "/window/m7", from which the next step cuts
  // "m7".
  ASSERT_TRUE(driver_->wait_for("return /^\\/window\\/(?!datei)/.test(location.pathname)", 20000)) << driver_->url();
  const std::string id =
      driver_->execute("return decodeURIComponent(location.pathname.slice('/window/'.length))").get<std::string>();
  // Equality means exactly these two keywords: the mail counts as read and carries the mark of its
  // origin, with nothing else set.
  EXPECT_EQ(gui_test::mail_store(*server_, "state")["mails"][id]["keywords"],
            json({{"$seen", true}, {"qm-file", true}}));

  namespace mv = gui_test::mail_view;
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(mv::open_mail(*driver_, id, "[data-qm-file-note]"));
  EXPECT_EQ(texts_of(mv::pane(id) + " [data-qm-mail-actions] button"),
            (std::vector<std::string>{"Antworten", "Allen antworten", "Weiterleiten", "Löschen"}));
  EXPECT_EQ(gui_test::text_of(*driver_, mv::pane(id) + " [data-qm-file-note]"),
            "Diese Datei wurde nicht über Ihr Postfach zugestellt.");
  ASSERT_TRUE(gui_test::open_menu(*driver_, mv::pane_more));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mv::menu_action("header")));
  // Here only the presence of entries is checked, not their order or number, unlike in the file's
  // own window.
  const std::vector<std::string> menu = texts_of("[data-qm-menu-action]");
  for (const std::string entry :
       {"Als Anlage weiterleiten", "Als Datei speichern", "Drucken", "Als PDF speichern", "Kategorisieren"})
    EXPECT_NE(std::find(menu.begin(), menu.end(), entry), menu.end()) << entry;
  // The icon actions stand in the bar or, where it is narrow, in "Mehr".
  std::vector<std::string> offered;
  // Reads bar and menu together, so the result does not depend on the window's width. The menu
  // must still be open here, which is why close_menu comes last.
  for (const json& name : driver_->execute(
           "return [...document.querySelectorAll('[data-qm-action-bar] [data-qm-action], [data-qm-menu-action]')]"
           ".map((e) => e.dataset.qmAction || e.dataset.qmMenuAction)"))
    offered.push_back(name.get<std::string>());
  for (const std::string action : {"archive", "move", "flag"})
    EXPECT_NE(std::find(offered.begin(), offered.end(), action), offered.end()) << action;
  close_menu();
}

TEST_F(OpenedFilesTest, AMailFileOpensInAWindowOfItsOwnReadByTheServer) {
  // The body sentence occurs in no other mail of these tests, so finding it in an upload
  // identifies this file even if the log holds others.
  const std::string mail =
      "From: Bert <bert@example.org>\r\nTo: anna@example.org\r\nSubject: Aus der Datei\r\n"
      "Message-ID: <datei-1@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGespeichert am "
      "Schreibtisch.\r\n";
  hand_over(write("Brief.eml", mail));
  // The page uploads the bytes as they are, and the new window asks the server to read them.
  ASSERT_TRUE(gui_test::poll_until([] { return asked("/api/upload", "Gespeichert am Schreibtisch."); },
                                   std::chrono::seconds(20)));
  EXPECT_TRUE(gui_test::poll_until([] { return asked("/api/jmap", "Email/parse"); }, std::chrono::seconds(20)));
  // The main window went to the mail view and shows no dialog.
  EXPECT_TRUE(driver_->wait_for("return location.pathname.startsWith('/mail')", 10000));
  EXPECT_FALSE(driver_->execute("return !!document.querySelector('[data-qm-opened-file]')").get<bool>());
}

TEST_F(OpenedFilesTest, ACalendarFileShowsItsEventAndGoesIntoTheDefaultCalendar) {
  // The end date of an all-day event is exclusive: 20260701 to 20260703 covers 1 and 2 July, the
  // two days expected in the dialog. METHOD:REQUEST with organizer and attendee makes it an
  // invitation, so the checks on scheduling messages and "method" have something to catch.
  const std::string calendar =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//DE\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
      "UID:sommerfest-2026@example.org\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20260701\r\n"
      "DTEND;VALUE=DATE:20260703\r\nSUMMARY:Sommerfest\r\n"
      "ORGANIZER;CN=Bert:mailto:bert@example.org\r\nATTENDEE;CN=Anna;PARTSTAT=NEEDS-ACTION:mailto:anna@example.org\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  hand_over(write("Einladung.ics", calendar));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-opened-calendar]", 20000));
  EXPECT_TRUE(driver_->wait_for("return location.pathname.startsWith('/mail')", 10000));
  // The dialog can stand before its dates do; the dash between the two days tells that the range
  // is filled in.
  ASSERT_TRUE(driver_->wait_for(
      "const w = document.querySelector('[data-qm-calendar-when]'); return !!w && w.textContent.includes(' – ')",
      20000));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-calendar-when]"),
            "Mittwoch, 1. Juli 2026 – Donnerstag, 2. Juli 2026");
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-opened-calendar]").find("Sommerfest"), std::string::npos);

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-calendar-enter]"));
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-opened-calendar]')", 20000));
  EXPECT_TRUE(
      driver_->wait_for("const t = document.querySelector('[data-qm-toast]'); return !!t && t.textContent === 'Der "
                        "Termin steht im Kalender.'",
                        10000));

  const json calendar_state = gui_test::mail_store(*server_, "state")["calendar"];
  // Must stop the test on failure, because the next lines index the first change of a constant
  // value.
  ASSERT_EQ(calendar_state["changes"].size(), 1u) << calendar_state.dump();
  EXPECT_EQ(calendar_state["changes"][0]["op"], "create");
  EXPECT_EQ(calendar_state["changes"][0]["sendSchedulingMessages"], false);
  // Events are keyed by ids the test does not know, so it takes the first entry and recognises it
  // by its uid.
  const json event = calendar_state["events"].begin().value();
  EXPECT_EQ(event["uid"], "sommerfest-2026@example.org");
  EXPECT_EQ(event["title"], "Sommerfest");
  EXPECT_EQ(event["calendarIds"], json({{"cal1", true}}));
  EXPECT_FALSE(event.contains("method"));
}

TEST_F(OpenedFilesTest, WithoutADesktopDownloadFolderASavedMailLandsInDownloadsAndIsNamed) {
  // This home has no XDG user directories: the folder is "Downloads" in it, made on the first save.
  const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
  // Removes the folder with all its contents, so HOME must be a throwaway home. Without this, a
  // mail left by an earlier run would pass for the one saved now.
  fs::remove_all(downloads);
  namespace mv = gui_test::mail_view;
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(mv::open_mail(*driver_, "g1", mv::action("reply")));
  ASSERT_TRUE(gui_test::open_menu(*driver_, mv::pane_more));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mv::menu_action("save")));
  gui_test::click(*driver_, mv::menu_action("save"));
  std::string saved;
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        // The folder is missing until the save makes it. With an error code the iterator is then
        // simply empty and polling goes on, where the other form would throw. Files of size zero
        // are passed over, as their content is not yet written.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(downloads, error))
          if (entry.path().extension() == ".eml" && fs::file_size(entry.path()) > 0)
            saved = entry.path().filename().string();
        return !saved.empty();
      },
      std::chrono::seconds(20)));
  // The name is taken from the disk rather than predicted, so the notice must name the very file
  // that was found.
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, mv::toast, "„" + saved + "“ liegt im Ordner Downloads."))
      << gui_test::text_of(*driver_, mv::toast);
}

}  // namespace
