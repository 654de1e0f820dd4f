// Team work and votes in the real program against the stand-in's mail store:
// a mail of a shared mailbox assigned to the user and given a team note,
// which creates the notes' mailbox unsubscribed and out of the folder tree,
// and a one-click vote whose answer the stand-in receives and files in sent.
#include "page_helpers.hpp"
#include "pages/mail_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace mail_view = gui_test::mail_view;

class TeamTest : public gui_test::SignedInAppTest {
 protected:
  static void open_view() {
    driver_->navigate("quelmar://localhost/mail");
    ASSERT_TRUE(gui_test::use_german(*driver_));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::rows, 20000))
        << gui_test::text_of(*driver_, "#root").substr(0, 300);
  }

  // Every JMAP call the page sent since log entry `from`, as [name, args, id], with the batch's account.
  static std::vector<std::pair<json, std::string>> calls_since(std::size_t from) {
    std::vector<std::pair<json, std::string>> found;
    const json log = server_->log();
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i]["path"] != "/api/jmap") continue;
      const json body = json::parse(test_support::base64_decode(log[i]["body_b64"].get<std::string>()), nullptr, false);
      if (body.is_object() && body.contains("calls"))
        for (const json& call : body["calls"]) found.emplace_back(call, body.value("accountId", ""));
    }
    return found;
  }

  // Types into a text area so that React sees it.
  static bool type_note(const std::string& selector, const std::string& value) {
    return driver_->execute(R"JS(
      const field = document.querySelector(arguments[0]);
      if (!field) return false;
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, arguments[1]);
      field.dispatchEvent(new Event('input', {bubbles: true}));
      return true;
    )JS",
                            json::array({selector, value})) == true;
  }
};

TEST_F(TeamTest, ATeamNoteCreatesTheHiddenNotesMailboxAndAssigningShowsInPanelAndRow) {
  store("", {{"generate", 1},
             {"accounts", json::array({{{"id", "team"}, {"name", "team@example.org"}, {"label", "Team Vertrieb"}}})}});
  store("", {{"account", "team"}, {"without", json::array({"notizen"})}, {"generate", 2}, {"prefix", "t"}});
  open_view();
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-account='team']"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-account='team']"));
  ASSERT_TRUE(mail_view::open_mail(*driver_, "t1", "[data-qm-team-panel]"));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-team-state]"), "Nicht zugewiesen");

  // The first note: the notes' mailbox is made (not subscribed), then the note mail in it.
  const std::size_t before = server_->log().size();
  // Typed again should the pane draw the mail afresh meanwhile (a busy machine).
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        return type_note("[data-qm-team-note-field]", "Rückruf am Montag") &&
               gui_test::wait_for_element(*driver_, "[data-qm-team-note-add]:not([disabled])", 1000);
      },
      std::chrono::seconds(15)));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-team-note-add]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-team-note]", 20000))
      << gui_test::text_of(*driver_, "[data-qm-team-panel]");
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-team-note]").find("Rückruf am Montag"), std::string::npos);
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-team-note]").find("Anna Berg"), std::string::npos);
  std::vector<std::string> made;
  for (const auto& [call, account] : calls_since(before))
    if (call[0] == "Mailbox/set" || (call[0] == "Email/set" && call[1].contains("create")))
      made.push_back(call[0].get<std::string>() + " " + account);
  EXPECT_EQ(made, (std::vector<std::string>{"Mailbox/set team", "Email/set team"}));

  json team = store("state")["others"]["team"];
  std::string box_id;
  for (const json& box : team["mailboxes"])
    if (box["name"] == "Quelmar Team-Notizen") {
      box_id = box["id"].get<std::string>();
      EXPECT_EQ(box["isSubscribed"], false);
    }
  ASSERT_FALSE(box_id.empty()) << team["mailboxes"].dump();
  int notes = 0;
  for (const auto& [id, mail] : team["mails"].items()) {
    if (!mail["mailboxIds"].contains(box_id)) continue;
    ++notes;
    EXPECT_EQ(mail["keywords"], (json{{"$seen", true}, {"qm-note-t1", true}}));
    EXPECT_EQ(mail["headers"].value("Subject", ""), "Team-Notiz");
  }
  EXPECT_EQ(notes, 1);

  // "Mir zuweisen": the keyword of the user's address, shown in the panel and the row; the
  // folders are read again and the notes' mailbox stays out of the tree.
  const std::size_t assigned = server_->log().size();
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-team-assign]:not([disabled])"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-team-assign]"));
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-team-state]", "Zugewiesen an Sie"));
  EXPECT_TRUE(
      gui_test::wait_for_text(*driver_, mail_view::row("t1") + " [data-qm-row-team]", "anna@example.org", 20000));
  EXPECT_TRUE(store("state")["others"]["team"]["mails"]["t1"]["keywords"].contains(
      "qm-assign-616e6e61406578616d706c652e6f7267"));
  EXPECT_TRUE(gui_test::poll_until(
      [&] {
        for (const auto& [call, account] : calls_since(assigned))
          if (call[0] == "Mailbox/get" && account == "team") return true;
        return false;
      },
      std::chrono::seconds(10)));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::folder("projekte")));
  EXPECT_FALSE(gui_test::present(*driver_, mail_view::folder(box_id)));
  EXPECT_EQ(gui_test::text_of(*driver_, "#root").find("Quelmar Team-Notizen"), std::string::npos);
}

TEST_F(TeamTest, AVoteByOneClickReachesTheStandInAndLandsInSent) {
  store("", {{"mails", json::array({{{"id", "frage"},
                                     {"subject", "Ausflug"},
                                     {"from", json::array({"Clara Vogt", "clara@example.org"})},
                                     {"text", "Kommt ihr mit?"},
                                     {"headers", {{"X-Quelmar-Vote", "Ja | Nein | Vielleicht"}}}}})}});
  open_view();
  ASSERT_TRUE(mail_view::open_mail(*driver_, "frage", "[data-qm-vote-panel] [data-qm-vote-choose='Nein']"));
  EXPECT_EQ(
      driver_->execute("return [...document.querySelectorAll('[data-qm-vote-choose]')].map((b) => b.textContent)"),
      json::array({"Ja", "Nein", "Vielleicht"}));

  const std::size_t before = server_->log().size();
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-vote-choose='Nein']"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-vote-mine]", "Ihre Stimme: Nein", 20000))
      << gui_test::text_of(*driver_, "[data-qm-vote-panel]");
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-vote-message]"), "Ihre Stimme „Nein“ wurde gesendet.");

  // One batch: the answer created in drafts and submitted.
  std::vector<std::string> batch;
  for (const auto& [call, account] : calls_since(before))
    if (call[0] == "Email/set" || call[0] == "EmailSubmission/set")
      batch.push_back(call[0].get<std::string>() + " " + call[2].get<std::string>());
  EXPECT_EQ(batch, (std::vector<std::string>{"Email/set c", "EmailSubmission/set s"}));

  const json state = store("state");
  ASSERT_EQ(state["submissions"].size(), 1u);
  const std::string sent_id = state["submissions"][0]["emailId"].get<std::string>();
  const json& answer = state["mails"][sent_id];
  EXPECT_EQ(answer["mailboxIds"], (json{{"sent", true}}));
  EXPECT_FALSE(answer["keywords"].contains("$draft"));
  EXPECT_EQ(answer["headers"].value("X-Quelmar-Vote-Answer", ""), "Nein");
  EXPECT_EQ(answer["headers"].value("Subject", ""), "Re: Ausflug");
  EXPECT_EQ(answer["headers"].value("In-Reply-To", ""), "<frage@seed.example>");
  EXPECT_NE(answer["headers"].value("To", "").find("clara@example.org"), std::string::npos);
}

}  // namespace
