// The SMTP reply reader, the DATA transformation and the address check by table.
#include "providers/smtp/reply.hpp"
#include "providers/smtp/client.hpp"

#include <gtest/gtest.h>

namespace {

// The text keeps every line with its code and line end, and size tells the caller how many bytes
// to drop. In the first row that is 16 of 20, leaving "rest" for the next read.
TEST(SmtpReply, ReadByTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t code;
    std::string text;
  };
  // A hyphen after the code announces a further line; a blank or the bare code marks the last. A
  // bare LF ends a line as well.
  const Case cases[] = {
      {"one line", "220 mail ready\r\nrest", 220, "220 mail ready\r\n"},
      {"multi-line EHLO", "250-mail\r\n250-SIZE 1\r\n250 HELP\r\n", 250, "250-mail\r\n250-SIZE 1\r\n250 HELP\r\n"},
      {"last line only the code", "250-a\r\n250\r\n", 250, "250-a\r\n250\r\n"},
      {"bare LF", "535 no\n", 535, "535 no\n"},
  };
  for (const Case& c : cases) {
    const providers::smtp::ReplyOutcome outcome = providers::smtp::parse_reply(c.bytes);
    const auto* reply = std::get_if<providers::smtp::Reply>(&outcome);
    ASSERT_NE(reply, nullptr) << c.name;
    EXPECT_EQ(reply->code, c.code) << c.name;
    EXPECT_EQ(reply->text, c.text) << c.name;
    EXPECT_EQ(reply->size, c.text.size()) << c.name;
  }
}

TEST(SmtpReply, IncompleteAndUnreadable) {
  // The last line has no line end yet, so more bytes could still change it; this is a wait, not a
  // failure.
  EXPECT_TRUE(std::holds_alternative<providers::smtp::NeedMore>(providers::smtp::parse_reply("250-a\r\n250 b")));
  EXPECT_TRUE(std::holds_alternative<providers::smtp::NeedMore>(providers::smtp::parse_reply("")));
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Each line needs its own three-digit code, also after a good first line. The last row has no
  // line end at all: without the length limit it would count as incomplete for as long as bytes
  // arrive.
  const Case cases[] = {
      {"ok\r\n", "unverstaendliche Antwort"},
      {"2x0 hi\r\n", "unverstaendliche Antwort"},
      {"\r\n", "unverstaendliche Antwort"},
      {"250-a\r\nabc\r\n", "unverstaendliche Antwort"},
      {"250 \xff\r\n", "stream did not contain valid UTF-8"},
      {std::string(providers::smtp::max_reply + 1, 'a'), "Antwort zu lang"},
  };
  for (const Case& c : cases) {
    const providers::smtp::ReplyOutcome outcome = providers::smtp::parse_reply(c.bytes);
    const auto* unreadable = std::get_if<providers::smtp::Unreadable>(&outcome);
    ASSERT_NE(unreadable, nullptr) << c.bytes.substr(0, 20);
    EXPECT_EQ(unreadable->text, c.text);
  }
}

}  // namespace

namespace {

TEST(SmtpData, TransformedByTable) {
  struct Case {
    const char* name;
    std::string message;
    std::string data;
  };
  // A line holding one dot ends the mail, so each line that starts with a dot gets a second one.
  // The end mark needs a line of its own: "Text" first gains CR LF, and an empty message becomes
  // one empty line.
  const Case cases[] = {
      {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"bare LF gets CR", "a\nb\n", "a\r\nb\r\n.\r\n"},
      {"a line of one dot doubled", "a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n.\r\n"},
      {"dot at the very start and after bare LF", ".a\n.b", "..a\r\n..b\r\n.\r\n"},
      {"dot inside a line stays", "a.b\r\n", "a.b\r\n.\r\n"},
      {"no final line break", "Text", "Text\r\n.\r\n"},
      {"a lone CR at the end", "a\r", "a\r\r\n.\r\n"},
      {"empty", "", "\r\n.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(providers::smtp::smtp_data(c.message), c.data) << c.name;
}

TEST(SmtpAddress, CheckedByTable) {
  struct Case {
    std::string address;
    bool ok;
  };
  // Characters are judged, not bytes: C2 85 is a control character and refused, while C2 A0 and
  // the umlaut pass. Blanks, angle brackets and line breaks are refused because the address is
  // placed between angle brackets on a command line.
  const Case cases[] = {
      {"anna@example.org", true},
      {"\xC3\xA4@example.org", true},
      {"anna", false},
      {"", false},
      {"an na@example.org", false},
      {"a<b@x", false},
      {"a>b@x", false},
      {"a\r\nRCPT TO:<x@y>@x", false},
      {"a\x7f@x", false},
      {"a\xC2\x85@x", false},
      {"a\xC2\xA0@x", true},
      {"a\t@x", false},
  };
  for (const Case& c : cases) {
    auto checked = providers::smtp::smtp_check_address(c.address);
    EXPECT_EQ(checked.ok(), c.ok) << c.address;
    if (!checked.ok()) {
      EXPECT_EQ(checked.failure(), "ungueltige Adresse");
    }
  }
}

}  // namespace
