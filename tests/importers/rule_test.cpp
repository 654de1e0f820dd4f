// The rule record and the folder names of mailbox addresses.
#include "importers/rule.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RuleRecord, MembersInKeyOrderAndMatchByFlag) {
  const nlohmann::json rule = importers::rule_json(
      "Chef", false, true, nlohmann::json::array({importers::condition_json("from", "chef@example.org")}),
      nlohmann::json::array({importers::move_action("Wichtig"), importers::forward_action("b@example.org"),
                             importers::action_json("stop")}),
      true);
  EXPECT_EQ(rule.dump(),
            R"({"actions":[{"folderName":"Wichtig","type":"move"},{"to":"b@example.org","type":"forward"},)"
            R"({"type":"stop"}],"conditions":[{"field":"from","value":"chef@example.org"}],"enabled":false,)"
            R"("match":"any","name":"Chef","partial":true})");
  EXPECT_EQ(importers::rule_json("x", true, false, {}, {}, false)["match"], "all");
}

TEST(RuleRecord, FolderNamesFromAddresses) {
  struct Case {
    const char* url;
    const char* name;
  };
  const Case cases[] = {
      {"imaps://anna%40example.org@imap.example.org/INBOX/Rechnungen", "Rechnungen"},
      {"mailbox://nobody@Local%20Folders/Archiv", "Archiv"},
      {"imap://h/a%20b", "a b"},
      {"imap://h/C++", "C++"},                // a literal "+" is no blank
      {"imap://h/Gr%C3%BC%C3%9Fe", "Grüße"},  // percent escapes are UTF-8
      {"imap://h/kaputt%FF", "kaputt\xEF\xBF\xBD"},
      {"imap://h/a&b", "a"},  // the value ends at "&"
      {"imap://h/a%26b", "a&b"},
      {"imap://h/Ordner/", ""},        // ends in "/": no name
      {"Posteingang", "Posteingang"},  // neither "://" nor "/": whole
      {"Konto/Unter/Ordner", "Ordner"},
      {"x://y://z/w", "y"},  // up to a second "://"
      {"imap://nur-host", "nur-host"},
      {"", ""},
      {"imap://h/100%", "100%"},  // a stray "%" stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(importers::folder_name_from_url(c.url), c.name);
  }
}

}  // namespace
