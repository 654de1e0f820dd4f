// Protected delivery in the real program's composer against the stand-in: a
// mail encrypted on this device to a recipient without certificate stops
// before sending with the recipient's chip marked, and an IBAN in the body of
// a mail to someone outside the company raises the confidentiality level, and
// a PDF with an own password is handed to the server before the draft names it;
// a sent mail that went through the message portal shows its state and is
// revoked after a confirmation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "own_identity.hpp"
#include "pages/app_shell.hpp"
#include "pages/composer.hpp"
#include "pages/mail_view.hpp"

namespace {

using nlohmann::json;
namespace app_shell = gui_test::app_shell;
namespace composer = gui_test::composer;
namespace mail_view = gui_test::mail_view;

// The selector is used in two ways: passed as a script argument, or quoted with
// `json(level).dump()` where a polled script needs it as a literal.
constexpr const char* level = "[data-qm-composer] select[data-qm-level]";
constexpr const char* encrypt_switch = "[data-qm-composer] [data-qm-own-encrypt]";
// The composer shows this text in two alerts, first from the certificate check and then from the
// stopped send, so the test tells the two apart by their number.
const std::string missing_text =
    "Für ohne@example.org liegt kein vertrauenswürdiges Zertifikat vor. Öffnen Sie eine signierte Mail dieser Person "
    "und wählen Sie dort „Zertifikat vertrauen“.";

// Server, PKI and program are started once for the suite, while SetUp fills the mail store and
// signs in again before each test. A test can therefore rely on a fresh store, but not on a fresh
// program.
class SecureComposeTest : public gui_test::OwnIdentityAppTest {
 protected:
  static void SetUpTestSuite() {
    start_server();
    // A failed ASSERT inside a helper leaves just that helper. The wrapper makes it end the setup
    // as well, so the program is not started without its key files.
    ASSERT_NO_FATAL_FAILURE(make_pki("quelmar-gui-secure-compose", "make_mail_pki.sh"));
    ASSERT_NO_FATAL_FAILURE(export_identity("anna", "root.pem"));
    start_program();
    driver_->set_window_size(1400, 900);
  }

  // The store is filled before the sign-in and the navigation, so the page loads the new mails.
  // Waiting for the rows at the end means a test starts on a list that is already drawn.
  void SetUp() override {
    ASSERT_TRUE(app_shell::shown(*driver_));
    gui_test::mail_store(*server_, "", {{"generate", 2}});  // the identity "id1" of anna@example.org
    ASSERT_NO_FATAL_FAILURE(sign_in("vek_session=anna1", "anna@example.org"));
    driver_->navigate("quelmar://localhost/mail");
    // The tests compare German texts and find several buttons by their German label.
    ASSERT_TRUE(gui_test::use_german(*driver_));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::rows, 20000))
        << gui_test::text_of(*driver_, "#root").substr(0, 300);
  }

  // Types `text` into the composer's editor as a keyboard would.
  static void type_body(const std::string& text) {
    // The keys are sent without naming an element, so the click has to put the focus into the
    // editor first.
    driver_->click(composer::editor);
    driver_->press_keys(text);
  }

  // Counts the composer's alerts whose trimmed text equals `text` exactly and waits up to 15 s for
  // at least `count` of them. Dumping the text as JSON turns it into a quoted script literal, so
  // quotes in it cannot break the script.
  static bool alerts_say(const std::string& text, int count) {
    return driver_->wait_for(
        "return [...document.querySelectorAll('[data-qm-composer] [role=alert]')].filter((e) => "
        "e.textContent.trim() === " +
            json(text).dump() + ").length >= " + std::to_string(count),
        15000);
  }

  // The data of the last request `op` that the stand-in's protected delivery
  // logged, waited for up to 5 s (null when none came); `seen` gets the log.
  static json secure_request(const std::string& op, json& seen) {
    // Fifty rounds with a pause of 100 ms each make up the 5 s; the time of the state calls comes
    // on top.
    for (int i = 0; i < 50; ++i) {
      seen = gui_test::mail_store(*server_, "state")["secure"];
      json found;
      // The loop runs on after a match, so a later request with the same `op` replaces an earlier
      // one.
      for (const json& request : seen)
        if (request["op"] == op) found = request["data"];
      if (!found.is_null()) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }

  // Reads the `data-qm-level` attribute, not the select's value. Without a composer the script
  // returns an empty string, because null could not be converted to a std::string.
  static std::string level_now() {
    return driver_->execute("return document.querySelector(arguments[0])?.dataset.qmLevel ?? ''", json::array({level}))
        .get<std::string>();
  }
};

TEST_F(SecureComposeTest, EncryptingToARecipientWithoutCertificateMarksTheChipAndStopsTheSend) {
  // The encryption switch depends on this import, so it comes before the composer is opened.
  ASSERT_EQ(import_identity("anna"), json({{"email", "anna@example.org"}, {"ok", true}}));
  server_->recipient_certs(json::array());

  ASSERT_NO_FATAL_FAILURE(composer::write_new(*driver_, "ohne@example.org", "Gehaltsliste"));
  // The switches show once the device's check found the own certificate.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, encrypt_switch, 20000));
  ASSERT_TRUE(gui_test::click(*driver_, encrypt_switch));
  // The test never clicks the signing switch, yet it has to be on once encryption is chosen.
  ASSERT_TRUE(driver_->wait_for("return document.querySelector('[data-qm-own-sign]').checked"));
  // The mark is appended without a space, so it must sit on the recipient's chip itself and not on
  // an element inside it.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, composer::chip("ohne@example.org") + "[data-qm-chip-mark='missing']",
                                         15000));
  ASSERT_TRUE(alerts_say(missing_text, 1));
  // The level is reset and locked while this device encrypts.
  EXPECT_EQ(level_now(), "normal");
  EXPECT_EQ(driver_->execute("return document.querySelector(arguments[0]).disabled", json::array({level})), true);

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-composer] button.bg-blue-700"));
  // The send stops with the same text as its error; nothing reached the server.
  ASSERT_TRUE(alerts_say(missing_text, 2)) << gui_test::text_of(*driver_, composer::composer).substr(0, 800);
  // Read after the second alert, when the send has already been stopped; read earlier, an empty
  // list would prove nothing.
  EXPECT_TRUE(gui_test::mail_store(*server_, "state")["submissions"].empty());
}

TEST_F(SecureComposeTest, AnIbanForSomeoneOutsideRaisesTheLevelToVertraulich) {
  ASSERT_NO_FATAL_FAILURE(composer::write_new(*driver_, "kunde@bank.example", "Rechnung"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, level, 20000));
  // The starting level is checked before typing, so the later rise can be put down to the text.
  EXPECT_EQ(level_now(), "normal");
  type_body("Bitte an DE89 3704 0044 0532 0130 00 zahlen.");
  // While the select is missing, `?.` yields undefined, which compares as false, and the wait goes
  // on instead of failing with a script error.
  ASSERT_TRUE(driver_->wait_for(
      "return document.querySelector(" + json(level).dump() + ")?.dataset.qmLevel === 'confidential'", 15000))
      << level_now();
  // The raised level is a lower bound: the user can no longer pick normal by hand.
  EXPECT_EQ(
      driver_->execute("return document.querySelector(arguments[0]).querySelector('option[value=normal]').disabled",
                       json::array({level})),
      true);
  EXPECT_TRUE(
      driver_->wait_for("return document.querySelector('[data-qm-route]')?.textContent.startsWith('Bankverbindung "
                        "erkannt, deshalb mindestens Vertraulich.')"));
}

TEST_F(SecureComposeTest, TheSameIbanForColleaguesOnlyChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(composer::write_new(*driver_, "ben@example.org", "Rechnung"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, level, 20000));
  type_body("Bitte an DE89 3704 0044 0532 0130 00 zahlen.");
  // A change that should not come cannot be waited for, so the page gets a fixed 1.5 s to react
  // before the level is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(level_now(), "normal");
}

TEST_F(SecureComposeTest, APdfWithOwnPasswordIsPreparedOnTheServerAndTheDraftNamesIt) {
  ASSERT_NO_FATAL_FAILURE(composer::write_new(*driver_, "kunde@bank.example", "Vertrag"));
  // Waits for the option and not just for the select, since setting a value that has no option
  // would leave nothing selected.
  ASSERT_TRUE(driver_->wait_for(
      "return !!document.querySelector(" + json(level).dump() + ")?.querySelector('option[value=choose]')", 20000));
  // A value set by script fires no event, so the change event is sent by hand and bubbles to
  // listeners further up. The setter comes from the prototype to bypass a `value` property that a
  // UI library may have put on the element, which could make it miss the change.
  driver_->execute(R"JS(
    const select = document.querySelector(arguments[0]);
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'choose');
    select.dispatchEvent(new Event('change', {bubbles: true}));
  )JS",
                   json::array({level}));
  const std::string dialog = "[data-qm-method-chooser]";
  ASSERT_TRUE(
      gui_test::wait_for_element(*driver_, dialog + " [data-qm-method='pdf_password'] input:not([disabled])", 15000));
  ASSERT_TRUE(gui_test::click(*driver_, dialog + " [data-qm-method='pdf_password'] input"));
  // The script runs again until the second radio button is checked, so a click that came too early
  // is repeated. This choice is what the server later receives as the mode `preshared`.
  ASSERT_TRUE(
      driver_->wait_for("const r = document.querySelectorAll('[data-qm-method-chooser] input[name=qm-pdf-mode]'); if "
                        "(r.length === 2) r[1].click(); return r.length === 2 && r[1].checked;"))
      << driver_
             ->execute(
                 "const d = document.querySelector('[data-qm-method-chooser]'); return d ? d.textContent + ' | ' + "
                 "[...d.querySelectorAll('input')].map((i) => i.name + ':' + i.checked + ':' + i.disabled).join(',') : "
                 "'no dialog'")
             .dump();
  ASSERT_TRUE(
      driver_->wait_for("const b = [...document.querySelectorAll('[data-qm-method-chooser] button')].find((b) => "
                        "b.textContent.trim() === 'Erzeugen'); b?.click(); return !!b;"));
  // The second condition matters: before any rule is drawn, the number of failed rules is also 0,
  // and the wait would end too soon.
  ASSERT_TRUE(
      driver_->wait_for("return document.querySelectorAll('[data-qm-method-chooser] [data-qm-rule-ok=\"0\"]').length "
                        "=== 0 && document.querySelectorAll('[data-qm-method-chooser] [data-qm-rule-ok]').length > 0"));
  // Disabled buttons are skipped, because clicking one does nothing and the script would still
  // report success.
  ASSERT_TRUE(
      driver_->wait_for("const b = [...document.querySelectorAll('[data-qm-method-chooser] button')].find((b) => "
                        "b.textContent.trim() === 'Übernehmen' && !b.disabled); b?.click(); return !!b;"));
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-method-chooser]')", 15000));
  EXPECT_EQ(level_now(), "confidential");
  EXPECT_TRUE(driver_->wait_for(
      "return document.querySelector('[data-qm-route]')?.textContent === 'Geht als PDF mit Kennwort hinaus.'"));

  // The password went to the server with the request id that the saved draft carries.
  json requests;
  const json prepared = secure_request("sp.prepare", requests);
  ASSERT_TRUE(prepared.is_object()) << requests.dump();
  EXPECT_EQ(prepared["mode"], "preshared");
  EXPECT_EQ(prepared["from"], "anna@example.org");
  EXPECT_GE(prepared["password"].get<std::string>().size(), 16u);
  ASSERT_TRUE(
      driver_->wait_for("const b = [...document.querySelectorAll('[data-qm-composer] button')].find((b) => "
                        "b.textContent.trim() === 'Entwurf speichern' && !b.disabled); b?.click(); return !!b;"));
  // The draft is read from the store below, so the page must first report it as saved.
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, composer::saved_at, "Entwurf gespeichert"));
  json headers;
  const json mails = gui_test::mail_store(*server_, "state")["mails"];
  // `headers` stays null when no mail lies in the drafts folder, which the next assertion reports
  // together with the stored mails.
  for (const auto& [id, mail] : mails.items())
    if (mail["mailboxIds"].contains("drafts")) headers = mail["headers"];
  ASSERT_TRUE(headers.is_object()) << mails.dump().substr(0, 3000);
  EXPECT_EQ(headers["X-Quelmar-Encryption"], "pdf_password");
  EXPECT_EQ(headers["X-Quelmar-Pdf-Password-Mode"], "preshared");
  // The request id ties the two halves together: the password was handed over under this id, and
  // the draft refers to it by the same one.
  EXPECT_EQ(headers["X-Quelmar-Addin-Request-Id"], prepared["request_id"]);
  EXPECT_EQ(headers["Sensitivity"], "Company-Confidential");
}

TEST_F(SecureComposeTest, ASentPortalMailShowsItsStateAndIsRevokedAfterAConfirmation) {
  gui_test::mail_store(
      *server_, "",
      {{"add", true},
       {"mails", json::array({{{"id", "portal1"},
                               {"mailbox", "sent"},
                               {"keywords", json::array({"$seen"})},
                               {"from", json::array({"Anna Berg", "anna@example.org"})},
                               {"subject", "Vertrag"},
                               {"text", "Anbei der Vertrag."},
                               {"headers", {{"X-Quelmar-Portal-Strict", "1"}}}}})},
       {"secure",
        {{"portal", {{"portal1@seed.example", {{"portal", true}, {"expiresAt", 1800000000}, {"revoked", false}}}}}}}});
  ASSERT_TRUE(gui_test::click(*driver_, mail_view::folder("sent")));
  ASSERT_TRUE(mail_view::open_mail(*driver_, "portal1", "[data-qm-portal-state]"));
  const std::string line = gui_test::text_of(*driver_, "[data-qm-portal-state] span");
  EXPECT_EQ(line, "Über das Nachrichtenportal · Weiterleiten gesperrt · läuft ab am 15.01.2027 · noch nicht geöffnet");

  ASSERT_TRUE(
      driver_->wait_for("const b = [...document.querySelectorAll('[data-qm-portal-state] button')].find((b) => "
                        "b.textContent.trim() === 'Zurückziehen'); b?.click(); return !!b;"));
  // The button in the confirmation has the same label as the one that opened it, so the search is
  // limited to the dialog.
  ASSERT_TRUE(
      driver_->wait_for("const b = [...document.querySelectorAll('[data-qm-confirm] button')].find((b) => "
                        "b.textContent.trim() === 'Zurückziehen'); b?.click(); return !!b;"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-portal-state] [role=status]",
                                      "Zurückgezogen. Der Link im Nachrichtenportal ist gesperrt."));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-portal-state] span"),
            "Zurückgezogen. Empfänger können die Mail nicht mehr öffnen.");
  // With no button left at all, `some` returns false too, so this holds whether or not the line
  // keeps other buttons.
  EXPECT_FALSE(driver_
                   ->execute("return [...document.querySelectorAll('[data-qm-portal-state] button')].some((b) => "
                             "b.textContent.trim() === 'Zurückziehen')")
                   .get<bool>());
  json requests;
  // The whole object is compared, so a further field in the request would fail the test as well as
  // a wrong id.
  EXPECT_EQ(secure_request("portal.revoke", requests), json({{"messageId", "portal1@seed.example"}}))
      << requests.dump();
}

}  // namespace
