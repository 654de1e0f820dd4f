// The SMTP reply reader by table.
#include "smtp/reply.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SmtpReply, ReadByTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t code;
    std::string text;
  };
  // Only a code followed by a space, or a code alone, ends a reply; a hyphen announces another
  // line. Bytes after the end, such as \"rest\", are left alone.
  const Case cases[] = {
      {"one line", "220 mail ready\r\nrest", 220, "220 mail ready\r\n"},
      {"multi-line EHLO", "250-mail\r\n250-SIZE 1\r\n250 HELP\r\n", 250, "250-mail\r\n250-SIZE 1\r\n250 HELP\r\n"},
      {"last line only the code", "250-a\r\n250\r\n", 250, "250-a\r\n250\r\n"},
      {"bare LF", "535 no\n", 535, "535 no\n"},
  };
  for (const Case& c : cases) {
    const smtp::ReplyOutcome outcome = smtp::parse_reply(c.bytes);
    const auto* reply = std::get_if<smtp::Reply>(&outcome);
    ASSERT_NE(reply, nullptr) << c.name;
    EXPECT_EQ(reply->code, c.code) << c.name;
    EXPECT_EQ(reply->text, c.text) << c.name;
    // The size covers the line ends too, so it is the number of bytes the reply takes up in the
    // input.
    EXPECT_EQ(reply->size, c.text.size()) << c.name;
  }
}

TEST(SmtpReply, IncompleteAndUnreadable) {
  // The second line has the form of a last line but no line end yet, so its text may still grow.
  EXPECT_TRUE(std::holds_alternative<smtp::NeedMore>(smtp::parse_reply("250-a\r\n250 b")));
  EXPECT_TRUE(std::holds_alternative<smtp::NeedMore>(smtp::parse_reply("")));
  struct Case {
    std::string bytes;
    std::string text;
  };
  // One bad line spoils the whole reply, even after a good first one. Input over the limit fails
  // at once, although without a line end it would otherwise count as incomplete.
  const Case cases[] = {
      {"ok\r\n", "unverstaendliche Antwort"},
      {"2x0 hi\r\n", "unverstaendliche Antwort"},
      {"\r\n", "unverstaendliche Antwort"},
      {"250-a\r\nabc\r\n", "unverstaendliche Antwort"},
      {"250 \xff\r\n", "stream did not contain valid UTF-8"},
      {std::string(smtp::max_reply + 1, 'a'), "Antwort zu lang"},
  };
  for (const Case& c : cases) {
    const smtp::ReplyOutcome outcome = smtp::parse_reply(c.bytes);
    const auto* unreadable = std::get_if<smtp::Unreadable>(&outcome);
    // Prints only the first 20 bytes, since one case is longer than the largest reply.
    ASSERT_NE(unreadable, nullptr) << c.bytes.substr(0, 20);
    EXPECT_EQ(unreadable->text, c.text);
  }
}

}  // namespace
