/*
 * Pins how JSON is written and read. Writing has two forms, one that sorts keys and one that keeps
 * the order of insertion; reading gives an optional that is empty for refused text. The reading
 * tests cover the three ways to treat duplicate keys, what may surround a value, and how deep
 * values may nest.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/json.hpp"

namespace {

using nlohmann::json;

TEST(WriteJson, WritesCompactlyWithKeysInByteOrder) {
  json value = json::object();
  value["\xc3\xa9t\xc3\xa9"] = 1;  // a key starting with a byte above 0x7f sorts last
  value["zeta"] = json::array({1, "a", nullptr});
  value["Zeta"] = true;
  value["alpha"] = json{{"b", 2}, {"a", 1}};
  EXPECT_EQ(util::write_json(value),
            "{\"Zeta\":true,\"alpha\":{\"a\":1,\"b\":2},\"zeta\":[1,\"a\",null],\"\xc3\xa9t\xc3\xa9\":1}");
}

// Sorting would put "cookies" first; the ordered type keeps "server" in front, as inserted.
TEST(WriteRecord, KeepsTheFieldOrder) {
  nlohmann::ordered_json record;
  record["server"] = "https://mail.example.org/";
  record["cookies"] = nlohmann::ordered_json::object();
  record["resting"] = nlohmann::ordered_json::object();
  EXPECT_EQ(util::write_record(record), R"({"server":"https://mail.example.org/","cookies":{},"resting":{}})");
}

// The library's dump throws on invalid UTF-8 by default. Here the byte ff must come out as U+FFFD,
// the bytes ef bf bd.
TEST(WriteJson, InvalidUtf8DoesNotThrow) { EXPECT_EQ(util::write_json(json("a\xff")), "\"a\xef\xbf\xbd\""); }

TEST(ReadJson, RefusesDuplicateKeysAtAnyDepth) {
  // In the last text the first "k" is no duplicate, since each array element is an object of its
  // own; only the second element repeats its key.
  for (const std::string text : {R"({"a":1,"a":2})", R"({"x":{"b":[],"b":null}})", R"([{"k":1},{"k":1,"k":1}])"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(util::read_json(text).has_value());
    EXPECT_TRUE(util::read_json(text, util::DuplicateKeys::last_wins).has_value());
  }
  EXPECT_EQ(util::read_json(R"({"a":1,"a":2})", util::DuplicateKeys::last_wins), json({{"a", 2}}));
}

// Below the outer object the last value wins: "b" ends as 2 and "k" as 3. The repeated "a" of the
// first text is in the outer object itself and is refused.
TEST(ReadJson, OutermostModeRefusesOnlyTheOuterObjectsDuplicates) {
  constexpr auto outermost = util::DuplicateKeys::refuse_outermost;
  EXPECT_FALSE(util::read_json(R"({"a":1,"b":{},"a":2})", outermost).has_value());
  EXPECT_EQ(util::read_json(R"({"x":{"b":1,"b":2},"y":[{"k":1,"k":3}]})", outermost),
            json({{"x", {{"b", 2}}}, {"y", json::array({{{"k", 3}}})}}));
}

TEST(ReadJson, ReadsOneValueWithSurroundingWhiteSpace) {
  const auto value = util::read_json(" \t\r\n{\"id\":\"n1\",\"list\":[1,-2,3.5,true,null,{\"a\":{}}]} \n");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)["id"], "n1");
  EXPECT_EQ((*value)["list"][1], -2);
  EXPECT_EQ((*value)["list"][5], json({{"a", json::object()}}));
  EXPECT_EQ(util::read_json("[1, 2]"), json::array({1, 2}));
  EXPECT_EQ(util::read_json("\"x\""), json("x"));
}

TEST(ReadJson, RefusesWhatIsNotOneJsonValue) {
  for (const std::string text : {"", " ", "{", "{\"a\":1} x", "[1,]", "{'a':1}", "nul", "[1][2]", "\"\xff\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(util::read_json(text).has_value());
  }
}

TEST(ReadJson, LimitsNesting) {
  // A depth of 2 gives "[[]]". The limit itself is still accepted and one level more is refused;
  // the very deep text must also end in a plain refusal.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(util::read_json(nested(util::max_json_depth)).has_value());
  EXPECT_FALSE(util::read_json(nested(util::max_json_depth + 1)).has_value());
  EXPECT_FALSE(util::read_json(nested(100000)).has_value());
}

}  // namespace
