// An invitation in the reading pane of the real program against the
// stand-in: the card reads the calendar part through the server, and
// accepting it enters the event into the default calendar (without the
// server's own invitations) and sends the reply: uploaded, imported into
// sent and submitted to the organiser.
#include "page_helpers.hpp"
#include "pages/mail_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/base64.hpp"

namespace {

using nlohmann::json;
namespace mail_view = gui_test::mail_view;

constexpr const char* invitation_mail =
    "From: Bert Brandt <bert@example.org>\r\n"
    "To: Anna Berg <anna@example.org>\r\n"
    "Subject: Einladung: Sommerfest\r\n"
    "Message-ID: <einladung-1@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"grenze\"\r\n"
    "\r\n"
    "--grenze\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Kommst du?\r\n"
    "--grenze\r\n"
    "Content-Type: text/calendar; charset=utf-8; method=REQUEST\r\n"
    "\r\n"
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//DE\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
    "UID:sommerfest-2026@example.org\r\nDTSTAMP:20260101T000000Z\r\nSEQUENCE:0\r\n"
    "DTSTART;TZID=Europe/Berlin:20270701T180000\r\nDTEND;TZID=Europe/Berlin:20270701T220000\r\n"
    "SUMMARY:Sommerfest\r\nORGANIZER;CN=Bert Brandt:mailto:bert@example.org\r\n"
    "ATTENDEE;CN=Anna Berg;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:anna@example.org\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n"
    "--grenze--\r\n";

using InvitationsTest = gui_test::SignedInAppTest;

TEST_F(InvitationsTest, AcceptingEntersTheEventAndSendsTheReplyToTheOrganiser) {
  const std::string_view mail = invitation_mail;
  // The message travels inside JSON, so its raw bytes are base64 encoded; this keeps the CRLF line
  // ends and the multipart boundaries exactly as written.
  gui_test::mail_store(
      *server_, "",
      {{"messages",
        json::array({{{"id", "einladung"},
                      {"raw_b64", util::encode_base64(std::vector<std::uint8_t>(mail.begin(), mail.end()))}}})}});
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(gui_test::use_german(*driver_));
  ASSERT_TRUE(mail_view::open_mail(*driver_, "einladung", "[data-qm-invitation]"));
  // Waits for the title and the button together, because the click below looks the button up just
  // once. The label is matched in German, which is why the language is set before the mail is
  // opened.
  ASSERT_TRUE(
      driver_->wait_for("const c = document.querySelector('[data-qm-invitation]');"
                        "return !!c && c.textContent.includes('Sommerfest') && "
                        "[...c.querySelectorAll('button')].some((b) => b.textContent === 'Annehmen')",
                        20000))
      << gui_test::text_of(*driver_, "[data-qm-invitation]");
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-invitation]").find("Organisator: Bert Brandt"), std::string::npos);

  driver_->execute(
      "[...document.querySelectorAll('[data-qm-invitation] button')].find((b) => b.textContent === "
      "'Annehmen').click()");
  // The click returns before the work is done, so the test polls for the submission; the state is
  // then read once for all the checks that follow.
  ASSERT_TRUE(gui_test::poll_until([] { return gui_test::mail_store(*server_, "state")["submissions"].size() == 1u; },
                                   std::chrono::seconds(20)));

  const json state = gui_test::mail_store(*server_, "state");
  const json& changes = state["calendar"]["changes"];
  ASSERT_EQ(changes.size(), 1u) << state["calendar"].dump();
  EXPECT_EQ(changes[0]["op"], "create");
  EXPECT_EQ(changes[0]["sendSchedulingMessages"], false);
  // The events are an object keyed by id, so the first value is taken without knowing its key.
  const json event = state["calendar"]["events"].begin().value();
  EXPECT_EQ(event["uid"], "sommerfest-2026@example.org");
  EXPECT_EQ(event["calendarIds"], json({{"cal1", true}}));
  bool accepted = false;
  // Participants are found by address, as their keys are not known here. If Anna is missing, the
  // flag stays false and the test fails as well.
  for (const auto& [key, participant] : event["participants"].items()) {
    if (participant.value("calendarAddress", "") == "mailto:anna@example.org") {
      accepted = participant["participationStatus"] == "accepted";
    }
  }
  EXPECT_TRUE(accepted) << event.dump();

  // The reply lies in sent, seen, and names the organiser.
  const json& submission = state["submissions"][0];
  const std::string reply_id = submission["emailId"];
  // Must be fatal: indexing a const json object with a missing key is undefined behaviour.
  ASSERT_TRUE(state["mails"].contains(reply_id)) << state["mails"].dump();
  // Compares the whole object, so a reply that also lay in a second folder would fail.
  EXPECT_EQ(state["mails"][reply_id]["mailboxIds"], json({{"sent", true}}));
  EXPECT_TRUE(state["mails"][reply_id]["keywords"].value("$seen", false));
  EXPECT_NE(submission.dump().find("bert@example.org"), std::string::npos) << submission.dump();
}

}  // namespace
