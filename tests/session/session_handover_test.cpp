// The device registration's name and body.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "session/session_handover.hpp"
#include "util/json.hpp"

namespace {

// Repeats the whole part, so a two-byte character stays intact and the count is in characters, not
// bytes.
std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(DeviceName, ComputerNameBeforeHostNameCutToEightyCharacters) {
  const std::string hundred = repeated("0123456789", 10);
  // These are 180 bytes. Cut to 80 characters they leave 160 bytes; a cut at byte 80 would leave
  // only 40 characters and fail the case.
  const std::string umlauts = repeated("\xC3\xBC", 90);  // 90 times u-umlaut, two bytes each
  // The byte FF cannot occur in UTF-8, so the whole value is passed over, not shortened: the host
  // name takes its place, or the empty string if there is none.
  const std::string not_utf8 = "pc\xFF";
  struct Case {
    const char* name;
    std::optional<std::string> computername;
    std::optional<std::string> hostname;
    std::string expected;
  };
  const Case cases[] = {
      {"computer name first", "BUERO-PC", "host", "BUERO-PC"},
      {"host name without a computer name", std::nullopt, "laptop", "laptop"},
      {"host name cut", std::nullopt, hundred, hundred.substr(0, 80)},
      {"characters, not bytes", umlauts, std::nullopt, repeated("\xC3\xBC", 80)},
      {"computer name not UTF-8", not_utf8, "laptop", "laptop"},
      {"neither usable", not_utf8, std::nullopt, ""},
      {"neither set", std::nullopt, std::nullopt, ""},
      {"an empty computer name is a name", "", "laptop", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session::device_name(c.computername, c.hostname), c.expected);
  }
}

TEST(DeviceName, RegistrationBodyInKeyOrder) {
  // The body is compared as text, so key order counts. Quotes in the name are escaped, while the
  // u-umlaut stays as its two raw bytes.
  EXPECT_EQ(session::app_session_body("B\xC3\xBCro \"1\""),
            "{\"name\":\"B\xC3\xBCro \\\"1\\\"\",\"platform\":\"linux\"}");
  EXPECT_EQ(session::app_session_body(""), R"({"name":"","platform":"linux"})");
}

}  // namespace
