// Files opened from the command line while the program runs: a second start
// hands them to the running window. A mail file (.eml) is uploaded and read
// by the server in a window of its own; a calendar file (.ics) shows its
// event in a dialog and goes into the default calendar without invitations.
#include "page_helpers.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class OpenedFilesTest : public gui_test::SignedInAppTest {
 protected:
  void SetUp() override {
    gui_test::mail_store(*server_, "", {{"generate", 2}});
    driver_->navigate("quelmar://localhost/contacts");
    ASSERT_TRUE(gui_test::use_german(*driver_));
    folder_ = fs::temp_directory_path() / ("quelmar-opened-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static void hand_over(const fs::path& file) {
    const std::optional<int> ended = gui_test::run_second_start({file.string()});
    ASSERT_TRUE(ended.has_value()) << "second start did not end";
    ASSERT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
  }

  // Whether a logged request to `path` carried `needle` in its body.
  static bool asked(const std::string& path, const std::string& needle) {
    for (const json& entry : server_->requests_to(path)) {
      if (test_support::base64_decode(entry["body_b64"].get<std::string>()).find(needle) != std::string::npos) return true;
    }
    return false;
  }

  fs::path folder_;
};

TEST_F(OpenedFilesTest, AMailFileOpensInAWindowOfItsOwnReadByTheServer) {
  const std::string mail =
      "From: Bert <bert@example.org>\r\nTo: anna@example.org\r\nSubject: Aus der Datei\r\n"
      "Message-ID: <datei-1@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGespeichert am Schreibtisch.\r\n";
  hand_over(write("Brief.eml", mail));
  // The page uploads the bytes as they are, and the new window asks the server to read them.
  ASSERT_TRUE(gui_test::poll_until([] { return asked("/api/upload", "Gespeichert am Schreibtisch."); }, std::chrono::seconds(20)));
  EXPECT_TRUE(gui_test::poll_until([] { return asked("/api/jmap", "Email/parse"); }, std::chrono::seconds(20)));
  // The main window went to the mail view and shows no dialog.
  EXPECT_TRUE(driver_->wait_for("return location.pathname.startsWith('/mail')", 10000));
  EXPECT_FALSE(driver_->execute("return !!document.querySelector('[data-qm-opened-file]')").get<bool>());
}

TEST_F(OpenedFilesTest, ACalendarFileShowsItsEventAndGoesIntoTheDefaultCalendar) {
  const std::string calendar =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//DE\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
      "UID:sommerfest-2026@example.org\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20260701\r\n"
      "DTEND;VALUE=DATE:20260703\r\nSUMMARY:Sommerfest\r\n"
      "ORGANIZER;CN=Bert:mailto:bert@example.org\r\nATTENDEE;CN=Anna;PARTSTAT=NEEDS-ACTION:mailto:anna@example.org\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  hand_over(write("Einladung.ics", calendar));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-opened-calendar]", 20000));
  EXPECT_TRUE(driver_->wait_for("return location.pathname.startsWith('/mail')", 10000));
  ASSERT_TRUE(driver_->wait_for(
      "const w = document.querySelector('[data-qm-calendar-when]'); return !!w && w.textContent.includes(' – ')", 20000));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-calendar-when]"), "Mittwoch, 1. Juli 2026 – Donnerstag, 2. Juli 2026");
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-opened-calendar]").find("Sommerfest"), std::string::npos);

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-calendar-enter]"));
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-opened-calendar]')", 20000));
  EXPECT_TRUE(driver_->wait_for(
      "const t = document.querySelector('[data-qm-toast]'); return !!t && t.textContent === 'Der Termin steht im Kalender.'", 10000));

  const json calendar_state = gui_test::mail_store(*server_, "state")["calendar"];
  ASSERT_EQ(calendar_state["changes"].size(), 1u) << calendar_state.dump();
  EXPECT_EQ(calendar_state["changes"][0]["op"], "create");
  EXPECT_EQ(calendar_state["changes"][0]["sendSchedulingMessages"], false);
  const json event = calendar_state["events"].begin().value();
  EXPECT_EQ(event["uid"], "sommerfest-2026@example.org");
  EXPECT_EQ(event["title"], "Sommerfest");
  EXPECT_EQ(event["calendarIds"], json({{"cal1", true}}));
  EXPECT_FALSE(event.contains("method"));
}

}  // namespace
