// The mail check in the real program against the stand-in's mail store: a
// recipient check that never answers holds a send back for its wait at most,
// hints show while writing and never stop a send while a block does, and
// "Mail prüfen" shows the verdict of the analysis the server gives, held mails
// open only a web preview and are released, and a report moves the mail where
// the server says.
#include "page_helpers.hpp"
#include "pages/composer.hpp"
#include "pages/mail_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using nlohmann::json;
namespace composer = gui_test::composer;
namespace mail_view = gui_test::mail_view;

class MailCheckTest : public gui_test::SignedInAppTest {
 protected:
  // The mail view in German, sending without an undo time.
  static void open_view() { gui_test::open_mail_view(*driver_, 0); }

  // The time the stand-in received the first request of the log that `matches` accepts.
  template <typename Match>
  static std::optional<double> received(const Match& matches) {
    for (const json& entry : server_->log()) {
      // The log keeps bodies in base64. Parsing runs with exceptions off, so a body that is not
      // JSON becomes a discarded value, fails is_object() and is skipped; `matches` gets objects
      // and nothing else.
      const json body = json::parse(test_support::base64_decode(entry["body_b64"].get<std::string>()), nullptr, false);
      if (body.is_object() && matches(entry["path"].get<std::string>(), body)) return entry["time"].get<double>();
    }
    // No match gives an empty optional, so a caller has to test the result before it reads the
    // time.
    return std::nullopt;
  }

  // The mail check's requests of one operation the store received, oldest first (the bell asks for the held mails too).
  static json checks_of(const std::string& op) {
    // Starts as an array so that no matching check gives [] and not null, which keeps size(),
    // empty() and comparisons with json::array() meaningful.
    json out = json::array();
    const json state = store("state");
    for (const json& check : state["checks"])
      if (check["op"] == op) out.push_back(check["data"]);
    return out;
  }

  // A seed or switch whose recipient check is on, would block, and warns with `warnings`.
  static json blocking_check(const json& warnings) {
    // The result nests as {"check": {"recipientCheck": {"enabled": true, "action": "block",
    // "warnings": [...]}}}. A test can pass it as a switch as it stands, or add keys such as
    // "generate" and use it as a seed.
    json answer = {{"enabled", true}, {"action", "block"}};
    answer["warnings"] = warnings;
    json check = json::object();
    check["recipientCheck"] = answer;
    return json{{"check", check}};
  }

  // Dumping the text as JSON gives a quoted and escaped JavaScript string, so quotes or umlauts in
  // it cannot break the script. The search covers the text of the whole page, not one element.
  static bool body_says(const std::string& text, int timeout_ms = 15000) {
    return driver_->wait_for("return document.body.textContent.includes(" + json(text).dump() + ")", timeout_ms);
  }
};

TEST_F(MailCheckTest, ASilentRecipientCheckHoldsTheSendBackForItsWaitAtMost) {
  store("", {{"generate", 1}, {"check", {{"recipientCheckSilent", true}}}});
  open_view();
  composer::write_new(*driver_, "ben@example.org", "Angebot");
  // The check while writing is asked (and never answered) before the send starts.
  ASSERT_TRUE(gui_test::poll_until([] { return !checks_of("bl.recipientCheck").empty(); }, std::chrono::seconds(10)));
  // Finding and clicking the button happen in one script, so no redraw can come between them.
  // While the button is missing or disabled the script returns false and is tried again; after the
  // first click it returns true, so it clicks once.
  ASSERT_TRUE(
      driver_->wait_for("const b = [...document.querySelectorAll('[data-qm-composer] button')].find((b) => "
                        "b.textContent.trim() === 'Senden' && !b.disabled);"
                        " if (b) b.click(); return !!b;"));
  ASSERT_TRUE(body_says("Mail gesendet", 20000)) << gui_test::text_of(*driver_, composer::composer);

  const json checks = checks_of("bl.recipientCheck");
  // One check belongs to the writing and one to the send. The list is oldest first, so index 0 has
  // to be the compose check.
  ASSERT_EQ(checks.size(), 2u) << checks.dump();
  EXPECT_EQ(checks[0]["phase"], "compose");
  EXPECT_EQ(checks[1]["phase"], "send");
  EXPECT_EQ(checks[1]["from"], "anna@example.org");
  // The compose check was never answered, so the send has no earlier warnings to name. After an
  // answered check the list holds their kinds, as the block test below shows.
  EXPECT_EQ(checks[1]["previousKinds"], json::array());
  EXPECT_EQ(checks[1]["recipients"], json::parse(R"([{"address":"ben@example.org","displayName":null,"field":"to"}])"));
  EXPECT_EQ(store("state")["submissions"].size(), 1u);

  // The submission followed the unanswered check after its wait, not later.
  const auto asked = received([](const std::string& path, const json& body) {
    // Both checks share path and operation, and the phase alone tells them apart. Taking the
    // earlier compose check would count the time spent before the click as part of the wait.
    return path == "/api/workspace" && body.value("op", "") == "bl.recipientCheck" &&
           body["data"].value("phase", "") == "send";
  });
  const auto sent = received([](const std::string& path, const json& body) {
    // Searching the serialized calls finds the submission wherever it stands in the batch.
    return path == "/api/jmap" && body.contains("calls") &&
           body["calls"].dump().find("EmailSubmission/set") != std::string::npos;
  });
  ASSERT_TRUE(asked && sent);
  EXPECT_GT(*sent, *asked);
  EXPECT_LT(*sent - *asked, 10.0);
  // server_ is static, so the silence is switched off here and not left on for what runs next.
  store("switch", {{"check", {{"recipientCheckSilent", false}}}});
}

TEST_F(MailCheckTest, HintsShowWhileWritingAndNeverAskABlockStopsTheSend) {
  const json hint = {{"kind", "first_contact_mailbox"}, {"level", "hint"}, {"recipient", "ben@example.org"}};
  // Both halves of the test answer with the action "block". What differs is the warning's level:
  // with "hint" the mail goes out, with "warn" the send stops.
  json seed = blocking_check(json::array({hint}));
  seed["generate"] = 1;
  store("", seed);
  open_view();
  composer::write_new(*driver_, "ben@example.org", "Hinweis");
  ASSERT_TRUE(gui_test::wait_for_text(
      *driver_, "[data-qm-recipient-check]",
      "Empfänger prüfen: ben@example.org: Dieses Postfach hat die Adresse noch nie angeschrieben."));
  ASSERT_TRUE(
      driver_->wait_for("const b = [...document.querySelectorAll('[data-qm-composer] button')].find((b) => "
                        "b.textContent.trim() === 'Senden' && !b.disabled);"
                        " if (b) b.click(); return !!b;"));
  ASSERT_TRUE(body_says("Mail gesendet", 20000)) << gui_test::text_of(*driver_, composer::composer);
  EXPECT_EQ(store("state")["submissions"].size(), 1u);

  // The same recipient, now with a warning that is not a hint: the send stops with its text.
  const json lookalike = {{"kind", "lookalike_domain"},
                          {"level", "warn"},
                          {"recipient", "ben@example.org"},
                          {"detail", {{"similarTo", "example.com"}}}};
  // A switch leaves the open page and the recorded submissions alone, so the count of 1 from the
  // first half stays the baseline for the second.
  store("switch", blocking_check(json::array({lookalike})));
  composer::write_new(*driver_, "ben@example.org", "Gesperrt");
  // The warning has to be on screen before the click: it shows that the compose check was
  // answered, and the send's check reports that answer in previousKinds.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-recipient-check]"));
  ASSERT_TRUE(
      driver_->wait_for("const b = [...document.querySelectorAll('[data-qm-composer] button')].find((b) => "
                        "b.textContent.trim() === 'Senden' && !b.disabled);"
                        " if (b) b.click(); return !!b;"));
  ASSERT_TRUE(gui_test::wait_for_text(
      *driver_, "[data-qm-composer] [role=alert]",
      "Senden gesperrt. Bitte Empfänger korrigieren: ben@example.org: Die Adresse ähnelt example.com, wurde "
      "aber noch nie angeschrieben. Bitte prüfen Sie sie auf Tippfehler."));
  // Still the one submission of the first half. The count is read after the alert has appeared,
  // when the send has already been stopped.
  EXPECT_EQ(store("state")["submissions"].size(), 1u);
  const json checks = checks_of("bl.recipientCheck");
  ASSERT_FALSE(checks.empty());
  // Takes the last check and no fixed index, because this test does not pin down how many checks
  // the writing causes.
  EXPECT_EQ(checks.back()["phase"], "send");
  EXPECT_EQ(checks.back()["previousKinds"], json::array({"lookalike_domain"}));
}

TEST_F(MailCheckTest, MailPruefenShowsTheVerdictOfTheAnalysis) {
  const json analysis = {{"known", true},
                         {"quarantined", false},
                         {"threatClasses", {"phishing", "spam"}},
                         {"report", {{"dmarc", "fail"}, {"tls", true}, {"sandbox", "malicious"}}}};
  store("", {{"generate", 1}, {"check", {{"analyses", {{"gen-g1@example.org", analysis}}}}}});
  open_view();
  ASSERT_TRUE(mail_view::open_mail(*driver_, "g1", mail_view::action("reply")));
  ASSERT_TRUE(gui_test::open_menu(*driver_, mail_view::pane_more));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::menu_action("check-analyse")));
  gui_test::click(*driver_, mail_view::menu_action("check-analyse"));

  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-mail-check] [data-qm-verdict='bad']", 15000))
      << gui_test::text_of(*driver_, "body").substr(0, 1000);
  const std::string shown = gui_test::text_of(*driver_, "[data-qm-mail-check]");
  EXPECT_NE(shown.find("Ist diese Mail echt?"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Gefährliche Mail"), std::string::npos) << shown;
  EXPECT_NE(shown.find("nein, die Prüfung ist fehlgeschlagen"), std::string::npos) << shown;
  // The chips keep the order of threatClasses in the seeded analysis, so ["phishing", "spam"] has
  // to read "Phishing", "Spam".
  EXPECT_EQ(
      driver_->execute("return [...document.querySelectorAll('[data-qm-threat-chip]')].map((c) => c.textContent)"),
      json::array({"Phishing", "Spam"}));
  EXPECT_EQ(checks_of("analyse"), json::array({{{"messageId", "gen-g1@example.org"}}}));

  // Escape closes it; the dialog holds the focus while open.
  driver_->execute(
      "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
  EXPECT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-mail-check]')", 5000));
}

TEST_F(MailCheckTest, HeldMailsOpenOnlyAWebPreviewAndAreReleased) {
  const json item = {{"messageId", "held-1@example.org"},
                     {"recipient", "anna@example.org"},
                     {"subject", "Rechnung 4711"},
                     {"sender", "buchhaltung@lieferant.example"},
                     {"receivedAt", "2026-12-14T08:00:00Z"},
                     {"holdVerify", false},
                     {"canRelease", true},
                     {"requested", false}};
  json check = {{"held", json::array({item})}};
  // Makes the server answer a preview request with an address that is a script, which the page has
  // to refuse.
  check["heldAnswers"] = {{"preview", {{"type", "preview"}, {"url", "javascript:alert(1)"}}}};
  store("", {{"generate", 1}, {"check", check}});
  open_view();
  // Replaces window.open before any button is pressed and records each call's arguments as a list.
  // The record lives in this page, so a reload would lose it.
  driver_->execute("window.__opened = []; window.open = (...args) => { window.__opened.push(args); return null; };");
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-held-entry]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-held-item='held-1@example.org']"));
  const std::string listed = gui_test::text_of(*driver_, "[data-qm-held-dialog]");
  EXPECT_NE(listed.find("Mails, die Brenlock für dieses Postfach zurückhält."), std::string::npos) << listed;
  EXPECT_NE(listed.find("buchhaltung@lieferant.example"), std::string::npos) << listed;
  EXPECT_EQ(driver_->execute("return [...document.querySelectorAll('[data-qm-held-op]')].map((b) => b.textContent)"),
            json::array({"Ansehen", "Zustellen", "Zustellen und Absender vertrauen", "Löschen"}));

  // A preview address that is not a web address is not opened.
  gui_test::click(*driver_, "[data-qm-held-op='preview']");
  // The failure text is awaited first; without it the empty list of opened windows could just mean
  // that the answer had not come yet.
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-held-dialog] [data-qm-check-status]",
                                      "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut."));
  EXPECT_EQ(driver_->execute("return window.__opened"), json::array());

  // The server's own preview opens in a new window without opener or referrer.
  store("switch", {{"check", {{"heldAnswers", json::object()}}}});
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-held-op='preview']"));
  ASSERT_TRUE(driver_->wait_for("return window.__opened.length === 1"))
      << driver_->execute("return window.__opened").dump();
  const json opened = driver_->execute("return window.__opened[0]");
  // Compares the end of the address alone, which leaves the part before the path open.
  EXPECT_TRUE(opened[0].get<std::string>().ends_with("/vorschau/held-1@example.org")) << opened.dump();
  // The arguments are stored in call order, so index 2 holds window.open's feature string.
  EXPECT_EQ(opened[2], "noopener,noreferrer");

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-held-op='release']"));
  ASSERT_TRUE(
      gui_test::wait_for_text(*driver_, "[data-qm-held-dialog] [data-qm-check-status]", "Die Mail wird zugestellt."));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-held-empty]"));
  json ops = json::array();
  for (const json& data : checks_of("quarantine"))
    if (data["op"] != "list") ops.push_back(data);
  // Two previews are expected although one was refused: the page asks the server first and judges
  // the address it gets back.
  EXPECT_EQ(ops, json::parse(R"([{"op":"preview","messageId":"held-1@example.org","recipient":"anna@example.org"},
                                 {"op":"preview","messageId":"held-1@example.org","recipient":"anna@example.org"},
                                 {"op":"release","messageId":"held-1@example.org","recipient":"anna@example.org"}])"));
}

TEST_F(MailCheckTest, AReportThatTheServerMovesToJunkMovesTheMail) {
  store("", {{"generate", 1}, {"check", {{"report", {{"move", "junk"}}}}}});
  open_view();
  ASSERT_TRUE(mail_view::open_mail(*driver_, "g1", mail_view::action("reply")));
  ASSERT_TRUE(gui_test::open_menu(*driver_, mail_view::pane_more));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::menu_action("check-report")));
  gui_test::click(*driver_, mail_view::menu_action("check-report"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-report-dialog] [data-qm-report-reason='phishing']"));
  // Only a mail in junk offers "Das ist keine Junk-Mail".
  EXPECT_FALSE(gui_test::wait_for_element(*driver_, "[data-qm-report-reason='not_junk']", 500));
  gui_test::click(*driver_, "[data-qm-report-reason='phishing']");
  ASSERT_TRUE(body_says("Danke, Ihre Meldung ist angekommen."));
  // mailboxIds is an object keyed by mailbox id, so contains("junk") asks for membership. The
  // store is polled because the thanks may show before the move is recorded.
  ASSERT_TRUE(gui_test::poll_until([] { return store("state")["mails"]["g1"]["mailboxIds"].contains("junk"); },
                                   std::chrono::seconds(10)));
  EXPECT_EQ(checks_of("report"),
            json::parse(R"([{"reason":"phishing","messageId":"gen-g1@example.org","subject":"Nachricht 1",
                                                  "sender":"absender1@example.org","host":"Quelmar Mail"}])"));
}

}  // namespace
