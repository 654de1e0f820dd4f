// Thunderbird profiles: the preference lines, signatures and tags, the filter
// files and their condition grammar, and a whole profile written by the test.
#include "importers/thunderbird.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/importers/files.hpp"
#include "tests/support/store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using importers_test::write_file;

TEST(Prefs, LinesByTable) {
  struct Case {
    const char* name;
    std::string line;
    // Empty when the line must yield no preference at all.
    std::optional<std::pair<std::string, std::string>> pref;
  };
  const Case cases[] = {
      {"text value", R"(user_pref("a.b", "Wert");)", {{"a.b", "Wert"}}},
      {"number stays bare", R"(user_pref("a.n", 42);)", {{"a.n", "42"}}},
      {"boolean stays bare", "  user_pref(\"a.t\", true) ;  \r", {{"a.t", "true"}}},
      {"escaped quote in key cuts at it", R"(user_pref("a\", b", "x");)", {{"a\\", "b\", \"x\""}}},
      {"single quotes kept", R"(user_pref("a.s", 'x');)", {{"a.s", "'x'"}}},
      {"escapes in order", R"(user_pref("a.e", "\"q\" \\n \n x\\y");)", {{"a.e", "\"q\" \\\n \n x\\y"}}},
      {"many closing marks", R"(user_pref("a.m", "v"));;)", {{"a.m", "v"}}},
      {"lone quote", R"(user_pref("a.q", ");)", {{"a.q", "\""}}},
      {"no pair", R"(user_pref("a.c" "x");)", std::nullopt},
      {"other call", R"(pref("a.b", "x");)", std::nullopt},
      {"too short", R"(user_pref(")", std::nullopt},
      {"comment", R"(// user_pref("a.b", "x");)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const importers::Preferences prefs = importers::read_prefs(c.line);
    if (!c.pref) {
      EXPECT_TRUE(prefs.empty());
      continue;
    }
    // Stops here if nothing was read, because the next two lines dereference begin().
    ASSERT_EQ(prefs.size(), 1u);
    EXPECT_EQ(prefs.begin()->first, c.pref->first);
    EXPECT_EQ(prefs.begin()->second, c.pref->second);
  }
  // One text with two lines for the same key: the later line replaces the earlier one.
  const importers::Preferences later = importers::read_prefs("user_pref(\"k\", 1);\r\nuser_pref(\"k\", 2);");
  EXPECT_EQ(later.at("k"), "2");
}

// Runs read_prefs and then the two functions that pick signatures and tags out of its result by
// the form of the keys. A signature is named by the useremail of its identity, or by the id when
// there is none, as for id10. id3 yields nothing because its text is only blanks, while the blanks
// around the text of id4 are kept.
TEST(Prefs, SignaturesAndTags) {
  // In this raw string the \n of id10 is a backslash and a letter. read_prefs turns it into a line
  // feed, which the signature then shows as a br tag. The markup characters around it are escaped,
  // but that tag is not.
  const importers::Preferences prefs = importers::read_prefs(R"(
user_pref("mail.identity.id2.htmlSigText", "<b>Zwei</b>");
user_pref("mail.identity.id2.htmlSigFormat", "true");
user_pref("mail.identity.id2.useremail", "zwei@example.org");
user_pref("mail.identity.id10.htmlSigText", "A & B\n<C>");
user_pref("mail.identity.id10.htmlSigFormat", false);
user_pref("mail.identity.id5.htmlSigText", "<i>bar</i>");
user_pref("mail.identity.id5.htmlSigFormat", true);
user_pref("mail.identity.id3.htmlSigText", "  ");
user_pref("mail.identity.id4.htmlSigText", " <i>roh</i> ");
user_pref("mail.identity.id4.htmlSigFormat", "TRUE");
user_pref("mailnews.tags.$label1.tag", "Wichtig");
user_pref("mailnews.tags.$label1.color", "#FF0000");
user_pref("mailnews.tags.privat.tag", "Privat");
user_pref("mailnews.tags.tag", "zu kurz");
)");
  // id10 sorts before id2 as text; true unquoted is the same text as
  // "true"; only exactly "true" marks HTML.
  EXPECT_EQ(json(importers::prefs_signatures(prefs)), json::parse(R"([{"html":"A &amp; B<br>&lt;C&gt;","name":"id10"},
                            {"html":"<b>Zwei</b>","name":"zwei@example.org"},
                            {"html":" &lt;i&gt;roh&lt;/i&gt; ","name":"id4"},
                            {"html":"<i>bar</i>","name":"id5"}])"));
  // A tag without a color gets an empty string, so the key is present in either case.
  // mailnews.tags.tag has nothing between the prefix and the ending, names no tag and is left out.
  EXPECT_EQ(json(importers::prefs_categories(prefs)),
            json::parse(R"([{"color":"#FF0000","name":"Wichtig"},{"color":"","name":"Privat"}])"));
}

// The operator of a term is checked but not passed on: contains, is, begins with and ends with all
// give the same pair of field and value. The fields cc, to or cc and all addresses all become to.
TEST(FilterCondition, GrammarByTable) {
  struct Case {
    const char* text;
    json conditions;
    // Set by an upper-case OR, even after leading blanks or without any term. The lower-case or
    // leaves it false, though its term is still read.
    bool match_any;
    // Set when a closed term could not be taken over: an unsupported field or operator, an empty
    // value or missing parts. A term that is never closed is dropped without setting it.
    bool partial;
  };
  // Quotes protect commas and parentheses inside a value and are then removed, so "a,b" arrives as
  // a,b. Field names are compared in exact case, which makes Subject unknown. The term
  // (subject,contains,(offen) opens two parentheses and closes one, so it has no end and only the
  // x before it remains.
  const Case cases[] = {
      {R"(AND (subject,contains,Rechnung))", json::parse(R"([{"field":"subject","value":"Rechnung"}])"), false, false},
      {R"(  OR (from,is,a@example.org) OR (to or cc,begins with,b))",
       json::parse(R"([{"field":"from","value":"a@example.org"},{"field":"to","value":"b"}])"), true, false},
      {R"(or (cc,ends with,x))", json::parse(R"([{"field":"to","value":"x"}])"), false, false},
      {R"(AND (all addresses,contains,x) AND (body,contains,"a,b"))",
       json::parse(R"([{"field":"to","value":"x"},{"field":"body","value":"a,b"}])"), false, false},
      {R"(AND (subject,contains,"(Auftrag) neu"))", json::parse(R"([{"field":"subject","value":"(Auftrag) neu"}])"),
       false, false},
      {R"(AND (date,is before,x) AND (subject,contains,y))", json::parse(R"([{"field":"subject","value":"y"}])"), false,
       true},
      {R"(AND (subject,doesn't contain,y))", json::array(), false, true},
      {R"(AND (subject,contains,))", json::array(), false, true},
      {R"(AND (subject,contains,""))", json::array(), false, true},
      {R"(AND (subject))", json::array(), false, true},
      {R"(AND (Subject,contains,x))", json::array(), false, true},
      {R"(AND (subject,contains,x) AND (subject,contains,(offen)", json::parse(R"([{"field":"subject","value":"x"}])"),
       false, false},
      {R"(ALL)", json::array(), false, false},
      {R"(OR)", json::array(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const importers::ConditionSet set = importers::parse_filter_condition(c.text);
    EXPECT_EQ(set.conditions, c.conditions);
    EXPECT_EQ(set.match_any, c.match_any);
    EXPECT_EQ(set.partial, c.partial);
  }
}

// A filter begins at its name line and becomes a rule only if it ends up with at least one action
// and one condition; where either is lacking, the expected list is empty. A filter without an
// enabled line counts as enabled.
TEST(FilterFile, FiltersByTable) {
  struct Case {
    const char* name;
    std::string text;
    // The rules in file order. A later condition line replaces the match as well as the terms, so
    // OR followed by AND gives "all".
    json rules;
  };
  // A move keeps only the last segment of the folder address, here Rechnungen. An action that
  // needs a value waits for an actionValue line. The Forward of filter A gets none before name B
  // begins, so it is dropped, and the address that follows finds no action to belong to. An
  // unknown action such as Label is left out and marks the rule as partial.
  const Case cases[] = {
      {"move and stop",
       "version=\"9\"\r\nlogging=\"no\"\r\nname=\"Rechnungen\"\r\nenabled=\"yes\"\r\ntype=\"17\"\r\n"
       "action=\"Move to folder\"\r\nactionValue=\"imap://anna%40example.org@imap.example.org/INBOX/Rechnungen\"\r\n"
       "action=\"Stop execution\"\r\ncondition=\"AND (subject,contains,Rechnung)\"\r\n",
       json::parse(R"([{"actions":[{"folderName":"Rechnungen","type":"move"},{"type":"stop"}],
                        "conditions":[{"field":"subject","value":"Rechnung"}],"enabled":true,"match":"all",
                        "name":"Rechnungen","partial":false}])")},
      {"disabled, forward, unknown action partial",
       "name=\"Weiter\"\nenabled=\"no\"\naction=\"Forward\"\nactionValue=\"b@example.org\"\naction=\"Label\"\n"
       "actionValue=\"x\"\ncondition=\"OR (from,is,chef@example.org)\"\n",
       json::parse(R"([{"actions":[{"to":"b@example.org","type":"forward"}],
                        "conditions":[{"field":"from","value":"chef@example.org"}],"enabled":false,"match":"any",
                        "name":"Weiter","partial":true}])")},
      {"move without its value is dropped",
       "name=\"Leer\"\naction=\"Move to folder\"\ncondition=\"AND (subject,contains,x)\"\n", json::array()},
      {"only an unsupported term is dropped",
       "name=\"Alt\"\naction=\"Delete\"\ncondition=\"AND (age in days,is greater than,30)\"\n", json::array()},
      {"a second condition line replaces the first",
       "name=\"Zwei\"\naction=\"Mark read\"\naction=\"Mark flagged\"\ncondition=\"OR (subject,contains,a)\"\n"
       "condition=\"AND (body,contains,b)\"\n",
       json::parse(R"([{"actions":[{"type":"markRead"},{"type":"flag"}],
                        "conditions":[{"field":"body","value":"b"}],"enabled":true,"match":"all",
                        "name":"Zwei","partial":false}])")},
      {"a new name drops the pending action; lines before any filter are ignored",
       "action=\"Delete\"\ncondition=\"AND (subject,contains,a)\"\nname=\"A\"\naction=\"Forward\"\n"
       "condition=\"AND (subject,contains,a)\"\nname=\"B\"\nactionValue=\"c@example.org\"\naction=\"Delete\"\n"
       "condition=\"AND (subject,contains,\\\"b\\\")\"\n",
       json::parse(R"([{"actions":[{"type":"delete"}],"conditions":[{"field":"subject","value":"b"}],
                        "enabled":true,"match":"all","name":"B","partial":false}])")},
      {"two filters with one name stay two",
       "name=\"Gleich\"\naction=\"Delete\"\ncondition=\"AND (to,is,x)\"\nname=\"Gleich\"\naction=\"Delete\"\n"
       "condition=\"AND (to,is,y)\"\nkein gleichheitszeichen\n",
       json::parse(R"([{"actions":[{"type":"delete"}],"conditions":[{"field":"to","value":"x"}],"enabled":true,
                        "match":"all","name":"Gleich","partial":false},
                       {"actions":[{"type":"delete"}],"conditions":[{"field":"to","value":"y"}],"enabled":true,
                        "match":"all","name":"Gleich","partial":false}])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json(importers::read_filter_rules(c.text)), c.rules);
  }
}

// Imports a whole directory in one call: the preferences at its top and one filter file for each
// account below ImapMail and Mail.
TEST(Profile, PrefsAndFilterFilesOfEveryAccount) {
  const fs::path dir = test_support::make_temp_dir("quelmar-thunderbird");
  const fs::path profile = dir / "abcd.default";
  // The identity has no useremail, so its signature is named id1, and the tag has no color, so it
  // gets an empty one.
  write_file(profile / "prefs.js", R"(user_pref("mail.identity.id1.htmlSigText", "Gruss");
user_pref("mailnews.tags.$label1.tag", "Wichtig");
)");
  write_file(profile / "ImapMail" / "imap.example.org" / "msgFilterRules.dat",
             "name=\"I\"\naction=\"Delete\"\ncondition=\"AND (subject,contains,i)\"\n");
  write_file(profile / "Mail" / "Local Folders" / "msgFilterRules.dat",
             "name=\"L\"\naction=\"Delete\"\ncondition=\"AND (subject,contains,l)\"\n");
  // The byte FF cannot occur in UTF-8. The filter is otherwise complete, so its absence from the
  // result can only come from that byte.
  write_file(profile / "Mail" / "kaputt" / "msgFilterRules.dat",
             "name=\"K\xFF\"\naction=\"Delete\"\ncondition=\"AND (subject,contains,k)\"\n");
  const json source = importers::import_thunderbird(profile);
  EXPECT_EQ(source["app"], "thunderbird");
  EXPECT_EQ(source["signatures"], json::parse(R"([{"html":"Gruss","name":"id1"}])"));
  EXPECT_EQ(source["categories"], json::parse(R"([{"color":"","name":"Wichtig"}])"));
  // Asserted before the indexing below, because reading a const json array past its end is
  // undefined.
  ASSERT_EQ(source["rules"].size(), 2u);  // the file that is no UTF-8 is skipped
  // Rules from ImapMail come before those from Mail.
  EXPECT_EQ(source["rules"][0]["name"], "I");
  EXPECT_EQ(source["rules"][1]["name"], "L");
  // A profile directory that does not exist gives the same keys with empty lists and no error.
  EXPECT_EQ(importers::import_thunderbird(dir / "fehlt"),
            json::parse(R"({"app":"thunderbird","categories":[],"rules":[],"signatures":[]})"));
  fs::remove_all(dir);
}

}  // namespace
