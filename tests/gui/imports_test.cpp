// The real program searches the private session's HOME and an APPDATA folder
// for other mail programs' data written by the test (signature files, a
// Thunderbird profile, Apple Mail property lists written by Python's
// plistlib) and answers the sources in order; hostile property lists there
// are skipped.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "page_helpers.hpp"
#include "pages/app_shell.hpp"
#include "tests/importers/files.hpp"
#include "tests/support/command.hpp"

namespace {

using nlohmann::json;
namespace app_shell = gui_test::app_shell;
namespace fs = std::filesystem;

using importers_test::write_file;

class ImportsTest : public gui_test::StandInAppTest {
 protected:
  static void SetUpTestSuite() {
    const fs::path home = std::getenv("HOME");
    const fs::path appdata = home / "AppData" / "Roaming";
    write_file(appdata / "Microsoft" / "Signatures" / "Firma.htm", "<html><body>\n<p>Firma</p>\n</body></html>");
    write_file(home / ".thunderbird" / "abc.default" / "prefs.js",
               "user_pref(\"mail.identity.id1.htmlSigText\", \"Anna\");\n");
    write_file(home / ".thunderbird" / "abc.default" / "ImapMail" / "imap.example.org" / "msgFilterRules.dat",
               "name=\"Rechnungen\"\naction=\"Mark read\"\ncondition=\"AND (subject,contains,Rechnung)\"\n");
    const auto written = importers_test::write_apple_fixtures(home / "Library/Mail/V9", "binary", "dict");
    ASSERT_EQ(written.status, 0) << written.out;
    ::setenv("APPDATA", appdata.c_str(), 1);
    start_server();
    start_program();
  }
  static void TearDownTestSuite() {
    StandInAppTest::TearDownTestSuite();
    ::unsetenv("APPDATA");
  }
};

TEST_F(ImportsTest, ScanAnswersTheSourcesInOrder) {
  ASSERT_TRUE(app_shell::shown(*driver_));
  const json reply = gui_test::page_call(*driver_, "POST", "/app/import/scan", json::object());
  ASSERT_EQ(reply["status"], 200) << reply.dump();
  const json& sources = reply["body"]["sources"];
  ASSERT_EQ(sources.size(), 3u) << reply.dump();
  EXPECT_EQ(sources[0], json::parse(R"({"app":"outlook","categories":[],"rules":[],
                                        "signatures":[{"html":"<p>Firma</p>","name":"Firma"}]})"));
  EXPECT_EQ(sources[1], json::parse(R"({"app":"thunderbird","categories":[],
      "rules":[{"actions":[{"type":"markRead"}],"conditions":[{"field":"subject","value":"Rechnung"}],
                "enabled":true,"match":"all","name":"Rechnungen","partial":false}],
      "signatures":[{"html":"Anna","name":"id1"}]})"));
  EXPECT_EQ(sources[2]["app"], "apple");
  EXPECT_EQ(sources[2]["rules"].size(), 4u);
  EXPECT_EQ(sources[2]["signatures"][0], json::parse(R"({"html":"<b>Anna</b> Müller","name":"Privat"})"));
}

// Hostile property lists in the Apple Mail folder (rules nested 200,000
// deep, signatures whose 20 levels each refer twice to the level below) are
// skipped at once: the program answers the other sources and goes on.
TEST_F(ImportsTest, ScanSkipsHostilePropertyLists) {
  ASSERT_TRUE(app_shell::shown(*driver_));
  const fs::path version = fs::path(std::getenv("HOME")) / "Library/Mail/V9";
  write_file(version / "MailData" / "SyncedRules.plist", importers_test::nested_xml_plist(200'000));
  write_file(version / "MailData" / "Signatures" / "AllSignatures.plist", importers_test::shared_binary_plist(20));
  const auto started = std::chrono::steady_clock::now();
  const json reply = gui_test::page_call(*driver_, "POST", "/app/import/scan", json::object());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(reply["status"], 200) << reply.dump();
  const json& sources = reply["body"]["sources"];
  ASSERT_EQ(sources.size(), 2u) << reply.dump();
  EXPECT_EQ(sources[0]["app"], "outlook");
  EXPECT_EQ(sources[1]["app"], "thunderbird");
  EXPECT_LT(took, std::chrono::seconds(10));
  // Still answering, and the Apple Mail data is read again once it is sound.
  const auto rewritten = importers_test::write_apple_fixtures(version, "binary", "dict");
  ASSERT_EQ(rewritten.status, 0) << rewritten.out;
  const json again = gui_test::page_call(*driver_, "POST", "/app/import/scan", json::object());
  ASSERT_EQ(again["body"]["sources"].size(), 3u) << again.dump();
  EXPECT_EQ(again["body"]["sources"][2]["rules"].size(), 4u);
}

}  // namespace
