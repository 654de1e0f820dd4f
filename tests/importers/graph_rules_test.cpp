// Graph messageRule objects as rule records, and the folder map.
#include "importers/graph_rules.hpp"

#include <gtest/gtest.h>

#include "providers/oauth/graph.hpp"

namespace {

using nlohmann::json;

// Six list entries go in and one survives. An entry counts only if it is an object whose id and
// displayName are both texts, so "b" (no name), the numeric id 1, the bare string and the entry
// without an id all drop out without an error. The id "a" occurs twice, and the later "Zwei"
// replaces "Eins".
TEST(GraphFolders, MapOfIdsWithBothTexts) {
  const json answer = json::parse(R"({"value":[{"id":"a","displayName":"Eins"},{"id":"b"},
      {"id":1,"displayName":"Zahl"},{"id":"a","displayName":"Zwei"},"kein Objekt",{"displayName":"ohne id"}]})");
  EXPECT_EQ(importers::graph_folder_map(answer), (importers::FolderMap{{"a", "Zwei"}}));
  // A "value" that is no list, or an answer that is no object at all, yields an empty map rather
  // than an exception.
  EXPECT_TRUE(importers::graph_folder_map(json::parse(R"({"value":{}})")).empty());
  EXPECT_TRUE(importers::graph_folder_map(json::array()).empty());
}

TEST(GraphRules, ConvertedByTable) {
  // This is the only folder the converter can resolve. The ids "f-251" and "x" in the table are
  // absent on purpose.
  const importers::FolderMap folders{{"f-rechnungen", "Rechnungen"}};
  struct Case {
    const char* name;
    const char* rule;
    const char* record;  // "" for none
  };
  // The first row fixes the record's order, which does not follow the rule's: its text lists the
  // body test first and stopping first, the record puts them last. Unusable list elements, here
  // the 7 and the address entry without an address, vanish without making the record partial, and
  // so do copyToFolder and markImportance. Partial is set by an unsupported condition that asks
  // something (true, the number 0, a filled object) but not by false, an empty list or null, and
  // also by a move whose folder id is unknown. Without a remaining condition or action there is no
  // record.
  const Case cases[] = {
      {"every condition and action kind in order",
       R"({"displayName":"Alles","isEnabled":true,"conditions":{
             "bodyContains":["Text"],"subjectContains":["Betreff",7],"recipientContains":["an@x"],
             "senderContains":["von"],"fromAddresses":[{"emailAddress":{"address":"a@x","name":"A"}},
                                                       {"emailAddress":{}},{"emailAddress":{"address":"b@x"}}]},
           "actions":{"stopProcessingRules":true,"delete":true,"forwardTo":[{"emailAddress":{"address":"f1@x"}},
             {"emailAddress":{"address":"f2@x"}}],"moveToFolder":"f-rechnungen","markAsRead":true,
             "copyToFolder":"f-rechnungen","markImportance":"high"}})",
       R"({"actions":[{"type":"markRead"},{"folderName":"Rechnungen","type":"move"},{"to":"f1@x","type":"forward"},
             {"to":"f2@x","type":"forward"},{"type":"delete"},{"type":"stop"}],
           "conditions":[{"field":"from","value":"a@x"},{"field":"from","value":"b@x"},{"field":"from","value":"von"},
             {"field":"to","value":"an@x"},{"field":"subject","value":"Betreff"},{"field":"body","value":"Text"}],
           "enabled":true,"match":"all","name":"Alles","partial":false})"},
      {"isEnabled missing: enabled; no name: Regel",
       R"({"conditions":{"subjectContains":["a"]},"actions":{"delete":true}})",
       R"({"actions":[{"type":"delete"}],"conditions":[{"field":"subject","value":"a"}],"enabled":true,
           "match":"all","name":"Regel","partial":false})"},
      {"isEnabled false", R"({"isEnabled":false,"conditions":{"subjectContains":["a"]},"actions":{"delete":true}})",
       R"({"actions":[{"type":"delete"}],"conditions":[{"field":"subject","value":"a"}],"enabled":false,
           "match":"all","name":"Regel","partial":false})"},
      {"isEnabled as text stays enabled",
       R"({"isEnabled":"false","conditions":{"subjectContains":["a"]},"actions":{"delete":true}})",
       R"({"actions":[{"type":"delete"}],"conditions":[{"field":"subject","value":"a"}],"enabled":true,
           "match":"all","name":"Regel","partial":false})"},
      {"only an attachment test: none", R"({"conditions":{"hasAttachments":true},"actions":{"delete":true}})", ""},
      {"attachment test true beside a subject: partial",
       R"({"conditions":{"subjectContains":["a"],"hasAttachments":true},"actions":{"delete":true}})",
       R"({"actions":[{"type":"delete"}],"conditions":[{"field":"subject","value":"a"}],"enabled":true,
           "match":"all","name":"Regel","partial":true})"},
      {"tests that ask nothing: not partial",
       R"({"conditions":{"subjectContains":["a"],"hasAttachments":false,"headerContains":[],"sensitivity":null},
           "actions":{"delete":true}})",
       R"({"actions":[{"type":"delete"}],"conditions":[{"field":"subject","value":"a"}],"enabled":true,
           "match":"all","name":"Regel","partial":false})"},
      {"a number, a text, an object or a list ask something",
       R"({"conditions":{"subjectContains":["a"],"withinSizeRange":{"minimumSize":1}},"actions":{"delete":true}})",
       R"({"actions":[{"type":"delete"}],"conditions":[{"field":"subject","value":"a"}],"enabled":true,
           "match":"all","name":"Regel","partial":true})"},
      {"a number asks something",
       R"({"conditions":{"subjectContains":["a"],"importance":0},"actions":{"delete":true}})",
       R"({"actions":[{"type":"delete"}],"conditions":[{"field":"subject","value":"a"}],"enabled":true,
           "match":"all","name":"Regel","partial":true})"},
      {"move to an unlisted folder: dropped, partial",
       R"({"conditions":{"subjectContains":["a"]},"actions":{"moveToFolder":"f-251","markAsRead":true}})",
       R"({"actions":[{"type":"markRead"}],"conditions":[{"field":"subject","value":"a"}],"enabled":true,
           "match":"all","name":"Regel","partial":true})"},
      {"only a move to an unlisted folder: none",
       R"({"conditions":{"subjectContains":["a"]},"actions":{"moveToFolder":"f-251"}})", ""},
      {"only a copy: none, unmarked", R"({"conditions":{"subjectContains":["a"]},"actions":{"copyToFolder":"x"}})", ""},
      {"conditions not an object", R"({"conditions":[1],"actions":{"delete":true}})", ""},
      {"not an object", R"("Regel")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<json> record = importers::convert_graph_rule(json::parse(c.rule), folders);
    // The view compares the text's length; comparing the pointer with "" would not be reliable.
    if (std::string_view(c.record).empty()) {
      // The streamed message is evaluated only when the expectation fails, so the record is
      // dereferenced only when it holds a value.
      EXPECT_FALSE(record) << record->dump();
    } else {
      // ASSERT leaves the test at once, because the next line would dereference an empty optional;
      // later rows are then not run.
      ASSERT_TRUE(record);
      // Both sides are compared as JSON values: key order and white space in the table are
      // irrelevant, while the order inside the lists of actions and conditions must match.
      EXPECT_EQ(*record, json::parse(c.record));
    }
  }
}

TEST(GraphCategories, OnlyThoseWithAName) {
  // The name decides whether an entry is kept, the color does not: a missing color and the numeric
  // 3 both become an empty text, while the entry without a name and the bare string are dropped.
  const json value = json::parse(R"([{"displayName":"Rot","color":"preset0"},{"color":"preset1"},
      {"displayName":"Ohne Farbe"},{"displayName":"Zahl","color":3},"kein Objekt"])");
  EXPECT_EQ(json(providers::oauth::graph_categories(value)),
            json::parse(R"([{"color":"preset0","name":"Rot"},{"color":"","name":"Ohne Farbe"},
                            {"color":"","name":"Zahl"}])"));
  // A default-constructed value is JSON null, as opposed to an empty list, and gives no
  // categories.
  EXPECT_TRUE(providers::oauth::graph_categories(json()).empty());
}

}  // namespace
