/*
 * Pins the text helpers byte by byte: ASCII case and trimming, replacement, UTF-8 checks and
 * repair, form and percent encoding, and also the whole-second clock. Most tests walk a table of
 * inputs and expected results. The Turkish locale test is the exception: it changes the locale and
 * environment of the whole process.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/text.hpp"
#include "util/time.hpp"

namespace {

TEST(AsciiText, LowersOnlyAsciiLettersAndTrimsAsciiWhiteSpace) {
  // The bytes c3 84 are a capital letter outside ASCII and must stay, while the plain "I" right
  // after them is lowered.
  EXPECT_EQ(util::ascii_lower("Ada.LOVELACE@Example.ORG \xc3\x84I"), "ada.lovelace@example.org \xc3\x84i");
  EXPECT_EQ(util::ascii_trim(" \t\r\n\v\fuser\t name \n"), "user\t name");
  EXPECT_EQ(util::ascii_trim("   "), "");
  EXPECT_EQ(util::ascii_trim("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // no-break space is user text
  EXPECT_TRUE(util::ascii_equal_ignoring_case("Bob@EXAMPLE.org", "bob@example.ORG"));
  EXPECT_FALSE(util::ascii_equal_ignoring_case("bob", "bobs"));
}

// Under a Turkish locale the C library lower-cases "I" to something other
// than "i"; the text helpers must not follow it.
TEST(AsciiText, IgnoresATurkishLocale) {
  const std::filesystem::path dir = std::filesystem::path(QUELMAR_BINARY_DIR) / "test-locales";
  std::filesystem::create_directories(dir);
  // The locale is compiled into the build folder, so the test needs none installed. LOCPATH must
  // point there before setlocale looks the name up.
  const std::string build = "localedef -i tr_TR -f UTF-8 '" + (dir / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build tr_TR.UTF-8 here";
  ::setenv("LOCPATH", dir.c_str(), 1);
  // Worked out before the locale changes, so that the same call can be compared under both
  // locales.
  const std::string expected = util::ascii_lower(util::ascii_trim("  ADMIN.IMAP@MAIL.EXAMPLE.ORG \n"));

  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
  EXPECT_NE(std::tolower('I'), 'i');  // the locale is in effect
  EXPECT_EQ(util::ascii_lower(util::ascii_trim("  ADMIN.IMAP@MAIL.EXAMPLE.ORG \n")), expected);
  EXPECT_EQ(expected, "admin.imap@mail.example.org");
  // The locale belongs to the process, so later tests in the same run would otherwise inherit the
  // Turkish one.
  std::setlocale(LC_ALL, "C");
}

TEST(ReplaceAll, LeftToRightNeverSearchingAReplacement) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  };
  // Searching goes on behind each replacement: "aaa" with "a" to "aa" gives six letters and ends,
  // where searching the new text again would never finish. An empty search text changes nothing.
  const Case cases[] = {
      {"a\\\\b", "\\\\", "\\", "a\\b"},  // four backslashes become two
      {"aaa", "a", "aa", "aaaaaa"},     {"x&y&", "&", "&amp;", "x&amp;y&amp;"},
      {"abc", "", "-", "abc"},          {"", "a", "b", ""},
      {"%20%20", "%20", " ", "  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(util::replace_all(c.text, c.from, c.to), c.result);
  }
}

TEST(Utf8, AcceptsWellFormedAndRefusesMalformedText) {
  // The last text is U+10FFFF, the highest code point there is; f4 90 80 80 in the list below
  // would be the next one.
  for (const std::string text : {"", "abc", "\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x93\xa7", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(util::valid_utf8(text)) << text;
  }
  // In order: a lone continuation byte, a sequence cut short, two overlong forms of "/", a
  // surrogate, a value above the range, a byte that UTF-8 never uses, and a cut sequence after
  // good text.
  for (const std::string text :
       {"\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "a\xe2\x82"}) {
    EXPECT_FALSE(util::valid_utf8(text));
  }
}

TEST(FormDecode, TurnsPlusIntoBlankAndPercentPairsIntoBytes) {
  // A "%" without two hex digits stays as it is and decoding goes on behind it, so "%zz%41"
  // becomes "%zzA". The "+" that comes from "%2B" is not turned into a blank.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"a+b", "a b"}, {"%C3%a4%2B", "\xc3\xa4+"}, {"%FF", "\xff"},
      {"100%", "100%"}, {"%4", "%4"},   {"%zz%41", "%zzA"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(util::form_decode(text), expected) << text;
}

TEST(ReplaceQuoted, ReplacesOnlyWholeQuotedValues) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The quotes are part of the match, so "ab" and "a b" stay. Object keys count as well: {"a":1}
  // becomes {"X":1}.
  const Case cases[] = {
      {R"({"id":"a","ids":["a","ab","a"]})", R"({"id":"X","ids":["X","ab","X"]})"},
      {R"({"a":1})", R"({"X":1})"},
      {R"(["ba","a b"])", R"(["ba","a b"])"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    util::replace_quoted(text, "a", "X");
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// Bounded by the same clock read before and after: time() reads a coarse copy
// of it, which may still show the last second for a moment.
std::int64_t realtime_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}

TEST(UnixNow, ReadsTheRealTimeClockInWholeSeconds) {
  const std::int64_t before = realtime_seconds();
  const std::int64_t now = util::unix_now();
  const std::int64_t after = realtime_seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  EXPECT_GT(now, 1'600'000'000);
}

TEST(Text, Utf8LossyReplacesEachDamagedSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  // A cut but so far valid sequence, e2 82, counts as one damage. In ed a0 80 the second byte may
  // not follow ed, so each of the three bytes is replaced singly. The literal with ff is split
  // because the "b" would otherwise be read as part of the hex escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},  // cut short
      {"\xE2\x82x", r + "x"},
      {"\xED\xA0\x80", r + r + r},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},  // overlong
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::utf8_lossy(in), out);
}

}  // namespace

// Each caller names the bytes it keeps; all others become "%" and two
// upper-case hex digits, also bytes above 0x7F and zero bytes.
TEST(PercentEncoded, KeepsWhatTheCallerNames) {
  struct Case {
    std::string_view bytes;
    bool unreserved;
    std::string encoded;
  };
  // The explicit length 4 keeps the leading zero byte, at which a view made from the bare literal
  // would end.
  const Case cases[] = {
      {"ext:1 a/b?c=d&e", true, "ext%3A1%20a%2Fb%3Fc%3Dd%26e"},
      {"A-z.0_9~", true, "A-z.0_9~"},
      {std::string_view("\x00\xC3\xBC\x7F", 4), true, "%00%C3%BC%7F"},
      {"a b~", false, "a%20b%7E"},
  };
  for (const Case& c : cases) {
    std::string out = ">";
    if (c.unreserved) {
      util::append_percent_encoded(out, c.bytes, util::url_unreserved);
    } else {
      // This caller keeps only a to z, so "~" becomes "%7E" here, though the unreserved set leaves
      // it alone.
      util::append_percent_encoded(out, c.bytes, [](unsigned char b) { return b >= 'a' && b <= 'z'; });
    }
    EXPECT_EQ(out, ">" + c.encoded);
  }
}
