// The gateway's pure rules: the cookie rule and the server's Date.
#include "gate/gate.hpp"

#include <gtest/gtest.h>

namespace {

// Table tests for two functions: one applies a Set-Cookie text to a jar in place and reports
// whether it counted as a change, the other turns a Date text into its offset in seconds from a
// given time. Neither is handed a clock, so the rows give fixed results. The trace in the loops
// names the failing input.
TEST(SetCookie, TheCookieRuleByTable) {
  struct Case {
    const char* value;
    bool changed;
    gate::CookieJar after;  // starting from {"s": "1"}
  };
  // The two 1970 rows show that Expires is not compared with the current time: one second after
  // the epoch removes the cookie, a day after keeps it. Max-Age values too long for 64 bits are
  // ignored like "soon", even the negative one.
  const Case cases[] = {
      {"a=b", true, {{"a", "b"}, {"s", "1"}}},
      {" a = b c ; Path=/", true, {{"a", "b c"}, {"s", "1"}}},
      {"s=1", true, {{"s", "1"}}},  // a set counts also with the same value
      {"s=x=y; Secure", true, {{"s", "x=y"}}},
      {"s=", true, {}},  // empty value removes
      {"s=2; max-age=0", true, {}},
      {"s=2; Max-Age=-5", true, {}},
      {"s=2; MAX-AGE= +0 ", true, {}},
      {"s=2; expires=Thu, 01 Jan 1970 00:00:00 GMT", true, {}},
      {"s=2; Expires=THU, 01 JAN 1970 00:00:01 GMT", true, {}},
      {"s=2; Expires=Fri, 02 Jan 1970 00:00:00 GMT", true, {{"s", "2"}}},
      {"s=2; Max-Age=soon", true, {{"s", "2"}}},
      {"s=2; Max-Age=99999999999999999999", true, {{"s", "2"}}},
      {"s=2; Max-Age=-99999999999999999999", true, {{"s", "2"}}},
      {"s=2; Max-Age=3600", true, {{"s", "2"}}},
      {"gone=", false, {{"s", "1"}}},  // removing an absent name changes nothing
      {"novalue", false, {{"s", "1"}}},
      {"=x", false, {{"s", "1"}}},
      {"  =x; a=b", false, {{"s", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    gate::CookieJar jar{{"s", "1"}};
    EXPECT_EQ(gate::apply_set_cookie(jar, c.value), c.changed);
    EXPECT_EQ(jar, c.after);
  }
}

TEST(ServerDate, OffsetsFromDateHeaders) {
  const std::int64_t now = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT
  struct Case {
    const char* text;
    std::optional<std::int64_t> offset;
  };
  // 22:13:20 +0100 is 21:13:20 GMT, hence -3600; missing seconds count as zero, so 22:14 gives 40.
  const Case cases[] = {
      {"Tue, 14 Nov 2023 22:13:20 GMT", 0},
      {"Tue, 14 Nov 2023 22:13:30 GMT", 10},
      {"14 Nov 2023 22:13:20 +0100", -3600},
      {"Tue, 14 Nov 2023 17:13:20 EST", 0},
      {"tue, 14 nov 2023 22:14 gmt", 40},
      {"Thu, 30 Feb 2024 00:00:00 GMT", std::nullopt},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800 - now},
      {"Tue, 14 Nov 2023 24:00:00 GMT", std::nullopt},
      {"Tue, 14 Nov 2023 22:13:20", std::nullopt},
      {"2023-11-14T22:13:20Z", std::nullopt},
      {"Tuesday, 14 Nov 2023 22:13:20 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gate::server_date_offset(c.text, now), c.offset);
  }
}

}  // namespace
