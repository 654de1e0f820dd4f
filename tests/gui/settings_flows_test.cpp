// The settings dialog's automatic answers and password change in the real
// program against the stand-in: automatic answers with a period, saved as the
// vacation of the mail settings with UTC instants, and a password change the
// server answers with a new sign-in, which signs out and leaves for the
// sign-in page; and the import from other programs, whose search finds a Thunderbird
// profile written into the session's HOME, applied to the account (its rule
// with the folder it moves to, or its signature as the default). Each test
// fills the store and opens the dialog itself.
#include "page_helpers.hpp"
#include "tests/importers/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

class SettingsFlowsTest : public gui_test::SignedInAppTest {
 protected:
  static void SetUpTestSuite() {
    // Winter time in Berlin: local times are one hour ahead of UTC.
    ::setenv("TZ", "Europe/Berlin", 1);
    // A Thunderbird profile with a rule that moves to a folder the account lacks.
    const std::filesystem::path profile = std::filesystem::path(std::getenv("HOME")) / ".thunderbird" / "flows.default";
    importers_test::write_file(profile / "prefs.js", "user_pref(\"mail.identity.id1.htmlSigText\", \"Anna\");\n");
    importers_test::write_file(profile / "ImapMail" / "imap.example.org" / "msgFilterRules.dat",
                               "name=\"Rechnungen\"\nenabled=\"yes\"\naction=\"Move to folder\"\n"
                               "actionValue=\"imap://anna%40example.org@imap.example.org/INBOX/Rechnungen\"\n"
                               "condition=\"AND (subject,contains,Rechnung)\"\n");
    SignedInAppTest::SetUpTestSuite();
  }

  // The store filled afresh with `config`, the mail view in German and the
  // dialog on `tab` once its own form has loaded (the vacation tab's editors
  // start afresh when it arrives).
  static void open_settings(const std::string& tab, json config = json::object()) {
    config["generate"] = 1;
    store("", config);
    ASSERT_NO_FATAL_FAILURE(gui_test::open_mail_view(*driver_, 0));
    ASSERT_TRUE(gui_test::open_settings(*driver_, tab)) << gui_test::text_of(*driver_, "#root").substr(0, 300);
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-settings-form='loaded']", 20000));
  }

  // Sets the value of the input labelled `label` so that React sees it.
  static bool set_labelled(const std::string& label, const std::string& value) {
    return gui_test::type_into(*driver_, "[data-qm-settings-panel] input[aria-label='" + label + "']", value);
  }

  // The requests `method` `path` since log entry `from`, with their bodies.
  static std::vector<json> requests_since(std::size_t from, const std::string& method, const std::string& path) {
    std::vector<json> found;
    const json log = server_->log();
    for (std::size_t i = from; i < log.size(); ++i)
      if (log[i]["method"] == method && log[i]["path"] == path)
        found.push_back(json::parse(test_support::base64_decode(log[i].value("body_b64", "")), nullptr, false));
    return found;
  }

  // The log position of the first `method` `path` since `from`, or npos.
  static std::size_t position_of(std::size_t from, const std::string& method, const std::string& path) {
    const json log = server_->log();
    for (std::size_t i = from; i < log.size(); ++i)
      if (log[i]["method"] == method && log[i]["path"] == path) return i;
    return std::string::npos;
  }
};

TEST_F(SettingsFlowsTest, AutomaticAnswersWithAPeriodAreSavedAsUtcInstants) {
  ASSERT_NO_FATAL_FAILURE(open_settings("vacation"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-vacation-body] [contenteditable=true]", 20000));
  const std::size_t before = server_->log().size();

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-vacation-on]"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-vacation-timed]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "input[aria-label='Beginn Tag']"));
  ASSERT_TRUE(set_labelled("Beginn Tag", "2027-01-10"));
  ASSERT_TRUE(set_labelled("Beginn Uhrzeit", "08:00"));
  ASSERT_TRUE(set_labelled("Ende Tag", "2027-01-20"));
  ASSERT_TRUE(set_labelled("Ende Uhrzeit", "17:30"));
  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-vacation-subject]", "  Im Urlaub  "));
  gui_test::type_into_editor(*driver_, "[data-qm-vacation-body]", "Ab dem 21. Januar bin ich wieder da.");
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-settings-note]", "Nicht gespeichert"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-settings-save]"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-settings-note]", "Gespeichert", 20000))
      << gui_test::text_of(*driver_, "[data-qm-settings]");

  const std::vector<json> puts = requests_since(before, "PUT", "/api/mail-settings");
  ASSERT_EQ(puts.size(), 1u);
  ASSERT_TRUE(puts[0].is_object());
  ASSERT_EQ(puts[0].size(), 1u) << puts[0].dump();
  const json& vacation = puts[0]["vacation"];
  EXPECT_EQ(vacation["enabled"], true) << vacation.dump();
  EXPECT_EQ(vacation["from"], "2027-01-10T07:00:00Z");
  EXPECT_EQ(vacation["to"], "2027-01-20T16:30:00Z");
  EXPECT_EQ(vacation["subject"], "Im Urlaub");
  EXPECT_EQ(vacation["text"], "Ab dem 21. Januar bin ich wieder da.");
  ASSERT_TRUE(vacation["html"].is_string()) << vacation.dump();
  EXPECT_NE(vacation["html"].get<std::string>().find("Ab dem 21. Januar bin ich wieder da."), std::string::npos);
  EXPECT_EQ(vacation["externalMode"], "all");
  // No external answer of its own: the internal one serves everyone.
  EXPECT_EQ(vacation["externalText"], nullptr);
  EXPECT_EQ(vacation["externalHtml"], nullptr);
  EXPECT_EQ(vacation["declineInvites"], false);
  EXPECT_EQ(store("state")["settings"]["vacation"], vacation);
}

TEST_F(SettingsFlowsTest, APasswordChangeThatAsksForANewSignInOpensTheSignInPage) {
  ASSERT_NO_FATAL_FAILURE(open_settings("security", {{"accountSettings", {{"signInAgain", true}}}}));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-password-open]", 20000));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-password-open]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-password-form]"));
  ASSERT_TRUE(gui_test::type_into(*driver_, "#qm-pw-current", "kennwort-alt"));
  ASSERT_TRUE(gui_test::type_into(*driver_, "#qm-pw-next", "Ein-neues-Kennwort-42"));
  ASSERT_TRUE(gui_test::type_into(*driver_, "#qm-pw-repeat", "Ein-neues-Kennwort-42"));
  const std::size_t before = server_->log().size();
  ASSERT_TRUE(gui_test::submit_form(*driver_, "#qm-pw-current"));

  // The page leaves for "/login"; the desktop decides where that leads; with
  // no server chosen in this program's settings it is the start page.
  EXPECT_TRUE(
      gui_test::poll_until([] { return driver_->url() == "quelmar://localhost/start"; }, std::chrono::seconds(20)))
      << driver_->url();
  const std::vector<json> changes = requests_since(before, "POST", "/api/security/password");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], json::parse(R"({"current":"kennwort-alt","next":"Ein-neues-Kennwort-42"})"));
  const std::size_t change = position_of(before, "POST", "/api/security/password");
  const std::size_t logout = position_of(before, "POST", "/api/logout");
  ASSERT_NE(logout, std::string::npos);
  EXPECT_GT(logout, change);
  EXPECT_EQ(store("state")["accountSettings"]["password"], "Ein-neues-Kennwort-42");
}

TEST_F(SettingsFlowsTest, AnImportScanAppliedCreatesTheFolderAndAppendsTheRule) {
  const json kept = json::parse(R"([{"id":"alt1","name":"Alt","enabled":true,"match":"all",
      "conditions":[{"field":"from","value":"a@b.de"}],"actions":[{"type":"markRead"}]}])");
  ASSERT_NO_FATAL_FAILURE(open_settings("app"));
  // A rule the account already has: the imported one goes after it.
  ASSERT_EQ(gui_test::page_call(*driver_, "PUT", "/api/mail-settings", {{"rules", kept}})["status"], 200);
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-import-open]", 20000));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-import-open]"));
  // The scan's signature and rule, all selected; the signature is left out.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-import-source='thunderbird']", 20000))
      << gui_test::text_of(*driver_, "[data-qm-import]");
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-import-source='thunderbird']").find("Rechnungen"), std::string::npos);
  EXPECT_EQ(driver_->execute("return [...document.querySelectorAll('[data-qm-import-entry]')].map((e) => e.checked)"),
            json::array({true, true}));
  const json signatures = store("state")["signatures"];
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-import-entry='signature:0:0']"));
  const std::size_t before = server_->log().size();
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-import-apply]"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-import-result]", "Die Auswahl wurde übernommen.", 20000))
      << gui_test::text_of(*driver_, "[data-qm-import]");
  EXPECT_FALSE(driver_->execute("return !!document.querySelector('[data-qm-import]')").get<bool>());

  const json state = store("state");
  std::string folder;
  for (const json& box : state["mailboxes"])
    if (box["name"] == "Rechnungen") {
      EXPECT_EQ(box["parentId"], nullptr);
      folder = box["id"];
    }
  ASSERT_FALSE(folder.empty()) << state["mailboxes"].dump();
  const std::vector<json> puts = requests_since(before, "PUT", "/api/mail-settings");
  ASSERT_EQ(puts.size(), 1u);
  const json& rules = puts[0]["rules"];
  ASSERT_EQ(rules.size(), 2u) << puts[0].dump();
  EXPECT_EQ(rules[0], kept[0]);
  EXPECT_EQ(rules[1]["id"].get<std::string>().rfind("import-", 0), 0u);
  EXPECT_EQ(rules[1]["id"].get<std::string>().substr(rules[1]["id"].get<std::string>().size() - 2), "-0");
  EXPECT_EQ(rules[1]["name"], "Rechnungen");
  EXPECT_EQ(rules[1]["conditions"], json::parse(R"([{"field":"subject","value":"Rechnung"}])"));
  EXPECT_EQ(rules[1]["actions"], json::array({{{"type", "move"}, {"folder", folder}}}));
  EXPECT_EQ(state["settings"]["rules"], rules);
  EXPECT_EQ(state["signatures"], signatures);
}

TEST_F(SettingsFlowsTest, AnImportedSignatureIsStoredAsTheDefault) {
  ASSERT_NO_FATAL_FAILURE(open_settings("app"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-import-open]", 20000));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-import-open]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-import-entry='rule:0:0']", 20000))
      << gui_test::text_of(*driver_, "[data-qm-import]");
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-import-entry='rule:0:0']"));
  const std::size_t before = server_->log().size();
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-import-apply]"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-import-result]", "Die Auswahl wurde übernommen.", 20000))
      << gui_test::text_of(*driver_, "[data-qm-import]");

  const json stored = store("state")["signatures"];
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  ASSERT_EQ(stored["items"].size(), 1u) << stored.dump();
  EXPECT_EQ(stored["items"][0]["name"], "id1");
  EXPECT_NE(stored["items"][0]["html"].get<std::string>().find("Anna"), std::string::npos) << stored.dump();
  EXPECT_EQ(stored["defaultNew"], stored["items"][0]["id"]);
  EXPECT_EQ(stored["defaultReply"], stored["items"][0]["id"]);
  // The rule was left out: the mail settings stay untouched.
  EXPECT_TRUE(requests_since(before, "PUT", "/api/mail-settings").empty());
}

}  // namespace
