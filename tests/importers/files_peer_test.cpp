// Apple Mail data written by Python's plistlib (binary and XML) and email
// package, and the whole scan of a HOME and an APPDATA folder written by the
// test.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "importers/apple.hpp"
#include "importers/scan.hpp"
#include "tests/support/command.hpp"
#include "tests/importers/files.hpp"
#include "tests/support/store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using importers_test::write_file;

// Returns void because gtest's fatal assertions require it. A failure leaves only this helper; the
// calling test goes on but is already marked as failed. The script's output, error stream
// included, is shown then.
void write_apple(const fs::path& folder, const char* format, const char* root) {
  const auto outcome = importers_test::write_apple_fixtures(folder, format, root);
  ASSERT_EQ(outcome.status, 0) << outcome.out;
}

// What import_apple must make of the rules that apple_fixtures.py writes, so the two have to
// change together. The order of the array elements counts in the comparison, the order of the keys
// in an object does not.
const json apple_rules = json::parse(R"([
  {"actions":[{"type":"flag"}],"conditions":[{"field":"from","value":"chef@example.org"}],"enabled":true,
   "match":"all","name":"Chef","partial":true},
  {"actions":[{"type":"delete"}],"conditions":[{"field":"subject","value":"Angebot"}],"enabled":false,
   "match":"any","name":"Lose","partial":false},
  {"actions":[{"type":"markRead"},{"type":"stop"}],"conditions":[{"field":"to","value":"b"}],"enabled":true,
   "match":"any","name":"Stopp","partial":false},
  {"actions":[{"type":"markRead"},{"type":"flag"},{"type":"delete"},{"folderName":"Grüße","type":"move"},
              {"type":"stop"}],
   "conditions":[{"field":"to","value":"c"},{"field":"body","value":"d"}],"enabled":true,"match":"any",
   "name":"Regel","partial":true}])");

// The first text keeps its markup as it is. In the second, angle brackets and the ampersand are
// escaped and line ends are written as "<br>".
const json apple_signatures = json::parse(R"([
  {"html":"<b>Anna</b> Müller","name":"Privat"},
  {"html":"Grüße<br>\n&lt;Anna&gt; &amp; Co<br>","name":"Signatur"}])");

// Every test starts with a new folder, so sources written by one cannot turn up in the scan of
// another.
class ImportFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::make_temp_dir("quelmar-import-files"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ImportFiles, AppleRulesAndSignaturesInBothEncodings) {
  struct Case {
    const char* format;
    const char* root;
    json rules;
  };
  // The encoding of the file and the type of its root must not show in the result: all four
  // pairings of them expect the same rules.
  const Case cases[] = {
      {"binary", "array", apple_rules}, {"xml", "array", apple_rules},     {"binary", "dict", apple_rules},
      {"xml", "dict", apple_rules},     {"xml", "norules", json::array()},  // signatures still come
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.root);
    // Each case has its own parent folder, so no file of an earlier encoding is left to be read by
    // mistake.
    const fs::path folder = dir_ / (std::string(c.format) + "-" + c.root) / "V10";
    write_apple(folder, c.format, c.root);
    const json source = importers::import_apple(folder);
    EXPECT_EQ(source["app"], "apple");
    EXPECT_EQ(source["categories"], json::array());
    EXPECT_EQ(source["rules"], c.rules);
    // Ids with "/" or ".." name no file beside the folder, though both files
    // exist.
    EXPECT_EQ(source["signatures"], apple_signatures);
  }
  // Text that is no property list gives an empty result instead of an exception.
  EXPECT_FALSE(importers::read_plist("kein plist"));
  // A missing folder still gives a source of the usual shape, with empty lists.
  EXPECT_EQ(importers::import_apple(dir_ / "fehlt"),
            json::parse(R"({"app":"apple","categories":[],"rules":[],"signatures":[]})"));
}

TEST_F(ImportFiles, ScanFindsSourcesInOrder) {
  const fs::path appdata = dir_ / "appdata";
  const fs::path home = dir_ / "home";
  write_file(appdata / "Microsoft" / "Signatures" / "beta.htm", "<body>B</body>");
  // Has no .htm file beside it and must not appear: the Outlook source below lists "beta" alone.
  write_file(appdata / "Microsoft" / "Signatures" / "Gruss.txt", "nur Text");
  // The tag name tells the profiles apart in the result, where a source carries no path to
  // compare.
  const auto profile = [](const fs::path& folder, std::string_view tag) {
    write_file(folder / "prefs.js", "user_pref(\"mailnews.tags.t.tag\", \"" + std::string(tag) + "\");\n");
  };
  profile(appdata / "Thunderbird" / "Profiles" / "win.default", "Windows");
  // A profile whose prefs.js defines nothing to import gives no source.
  write_file(appdata / "Thunderbird" / "Profiles" / "leer.default" / "prefs.js", "// nichts\n");
  // This folder does hold a usable filter file, but without a prefs.js it does not count as a
  // profile.
  write_file(appdata / "Thunderbird" / "Profiles" / "ohne-prefs" / "Mail" / "x" / "msgFilterRules.dat",
             "name=\"N\"\naction=\"Delete\"\ncondition=\"AND (subject,contains,x)\"\n");
  profile(home / "Library" / "Thunderbird" / "Profiles" / "mac.default", "Mac");
  profile(home / ".thunderbird" / "linux.default", "Linux");
  profile(home / "snap" / "thunderbird" / "common" / ".thunderbird" / "snap.default", "Snap");
  write_apple(home / "Library" / "Mail" / "V9", "binary", "array");
  write_apple(home / "Library" / "Mail" / "V10", "xml", "norules");
  // "norules" left V10 without rules, and without this list it has no signatures either, so the
  // scan has to pass over it and take V9.
  fs::remove(home / "Library" / "Mail" / "V10" / "MailData" / "Signatures" / "AllSignatures.plist");

  const std::vector<json> sources = importers::scan_mail_clients({appdata, home});
  std::vector<std::string> seen;
  for (const json& source : sources) {
    // Only Thunderbird sources are asked for their first category; the lists of the Outlook and
    // Apple sources are empty, and indexing them would be invalid.
    seen.push_back(source["app"].get<std::string>() +
                   (source["app"] == "thunderbird" ? ":" + source["categories"][0]["name"].get<std::string>() : ""));
  }
  // Outlook comes first, then the Thunderbird profiles by place, with the APPDATA one ahead of
  // those under HOME, and Apple last.
  EXPECT_EQ(seen, (std::vector<std::string>{"outlook", "thunderbird:Windows", "thunderbird:Mac", "thunderbird:Linux",
                                            "thunderbird:Snap", "apple"}));
  ASSERT_EQ(sources.size(), 6u);
  EXPECT_EQ(sources[0], json::parse(R"({"app":"outlook","categories":[],"rules":[],
                                        "signatures":[{"html":"B","name":"beta"}]})"));
  // V9 sorts after V10 byte by byte; V10 has nothing to offer anyway.
  EXPECT_EQ(sources[5]["rules"], apple_rules);

  EXPECT_TRUE(importers::scan_mail_clients({}).empty());
  // Without APPDATA the Outlook source and the "Windows" profile drop out, which leaves four of
  // the six.
  EXPECT_EQ(importers::scan_mail_clients({std::nullopt, home}).size(), 4u);
  // The V10 folder alone offers nothing: no Apple source.
  fs::remove_all(home / "Library" / "Mail" / "V9");
  // Three Thunderbird profiles remain: Mac, Linux and Snap.
  EXPECT_EQ(importers::scan_mail_clients({std::nullopt, home}).size(), 3u);
}

TEST(ScanPlaces, UnsetEmptyOrNoUtf8GivesNoPlace) {
  const char* saved_home = ::getenv("HOME");
  // Copied before the first setenv, which may invalidate the pointer from getenv.
  const std::string home = saved_home != nullptr ? saved_home : "";
  ::setenv("APPDATA", "/tmp/appdata", 1);
  ::setenv("HOME", "/tmp/h\xFF", 1);
  // The byte FF never occurs in UTF-8, so HOME is dropped while APPDATA from the same call is
  // kept. Nothing here creates /tmp/appdata; the place is taken from the variable alone.
  importers::ScanPlaces places = importers::scan_places();
  EXPECT_EQ(places.appdata, fs::path("/tmp/appdata"));
  EXPECT_FALSE(places.home);
  ::setenv("APPDATA", "", 1);
  ::unsetenv("HOME");
  // Now APPDATA is set but empty and HOME is not set at all; both must give no place.
  places = importers::scan_places();
  EXPECT_FALSE(places.appdata);
  EXPECT_FALSE(places.home);
  ::unsetenv("APPDATA");
  if (saved_home != nullptr) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
