// The first error of a JMAP reply body, by table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sending/reply_error.hpp"

namespace {

// Feeds reply bodies to jmap_reply_error and compares the text of the first error found, or
// nullopt where the body reports none. The table covers broken JSON, method-level errors, refused
// entries of set calls and the order in which they are searched.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(JmapReplyError, ByTable) {
  // The description comes before the type, but a description that is present and no string does
  // not fall back to the type: {"description":null,"type":"t"} gives "error". The fallback word is
  // "error" for a failed method and "refused" for a refused entry. An empty description is still
  // an error and gives "", which differs from nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"kein json", std::nullopt},
      {"[]", std::nullopt},
      {R"({"methodResponses":{}})", std::nullopt},
      {R"({"methodResponses":[]})", std::nullopt},
      {R"({"methodResponses":[["Email/set",{"created":{}}]]})", std::nullopt},
      {R"({"methodResponses":[["error",{"type":"serverFail","description":"Kaputt"}]]})", "Kaputt"},
      {R"({"methodResponses":[["error",{"type":"serverFail"}]]})", "serverFail"},
      {R"({"methodResponses":[["error",{"type":5}]]})", "error"},
      {R"({"methodResponses":[["error",{"description":null,"type":"t"}]]})", "error"},
      {R"({"methodResponses":[["error",{}]]})", "error"},
      {R"({"methodResponses":[["error",[]]]})", "error"},
      {R"({"methodResponses":[["error"]]})", "error"},
      // The entry whose key sorts first, whatever the order of the text.
      {R"({"methodResponses":[["EmailSubmission/set",{"notCreated":{"t":{"type":"zweites"},"s":{"type":"forbiddenFrom"}}}]]})",
       "forbiddenFrom"},
      {R"({"methodResponses":[["Email/set",{"notUpdated":{"b":{"type":"t"}},"notDestroyed":{"a":{}}}]]})", "t"},
      {R"({"methodResponses":[["Email/set",{"notCreated":{},"notDestroyed":{"a":{"description":"weg"}}}]]})", "weg"},
      {R"({"methodResponses":[["Email/set",{"notDestroyed":{"a":{"description":""}}}]]})", ""},
      {R"({"methodResponses":[["Email/set",{"notCreated":{"a":{"type":3}}}]]})", "refused"},
      {R"({"methodResponses":[["Email/set",{"notCreated":{"a":"kein Objekt"}}]]})", "refused"},
      {R"({"methodResponses":[["Email/set",{"notCreated":[1]}]]})", std::nullopt},
      // A later response is reached; a broken one ends the walk.
      {R"({"methodResponses":[["Email/import",{"created":{"i":{}}},"i"],["error",{"type":"tooLarge"},"s"]]})",
       "tooLarge"},
      {R"({"methodResponses":[[1],["error",{}]]})", std::nullopt},
      {R"({"methodResponses":[[],["error",{}]]})", std::nullopt},
      {R"({"methodResponses":["x",["error",{}]]})", std::nullopt},
  };
  // The body is printed on a mismatch, because the rows have no names.
  for (const auto& [body, error] : cases) EXPECT_EQ(sending::jmap_reply_error(bytes(body)), error) << body;
}

}  // namespace
