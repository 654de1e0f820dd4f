// The IMAP response reader by table: status responses, codes, continuations,
// literals (also split across reads), and what it refuses.
#include "providers/imap/response.hpp"

#include <gtest/gtest.h>

namespace {

using providers::imap::ResponseKind;
using providers::imap::Status;

TEST(ImapResponse, ReadByTable) {
  // size is the number of bytes the response took from the front of the input, its final CR LF and
  // any literals included. A reader drops that many and goes on with the rest.
  struct Case {
    const char* name;
    std::string bytes;
    ResponseKind kind;
    const char* tag;
    Status status;
    const char* code;
    const char* text;
    std::vector<std::string> literals;
    std::size_t size;
  };
  // The greeting shows what size is for: its input has 46 bytes, of which 44 belong to the
  // response and "A1" stays for the next one. With literals, text ends before the first "{", while
  // size counts on to the end: in the row with two literals, 23 bytes up to the first line end, 3
  // of "abc", 12 for " FLAGS {0}" and its line end, and 3 for ")" and the last one make 41.
  const Case cases[] = {
      {"greeting",
       "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\nA1",
       ResponseKind::untagged,
       "",
       Status::ok,
       "CAPABILITY IMAP4rev1 STARTTLS",
       "ready",
       {},
       44},
      {"tagged NO, status in lower case",
       "A7 no [AUTHENTICATIONFAILED] Authentication failed.\r\n",
       ResponseKind::tagged,
       "A7",
       Status::no,
       "AUTHENTICATIONFAILED",
       "Authentication failed.",
       {},
       53},
      {"tagged OK without text", "A1 OK\r\n", ResponseKind::tagged, "A1", Status::ok, "", "", {}, 7},
      {"continuation with base64",
       "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n",
       ResponseKind::continuation,
       "",
       Status::none,
       "",
       "eyJzdGF0dXMiOiI0MDEifQ==",
       {},
       28},
      {"bare continuation", "+\r\n", ResponseKind::continuation, "", Status::none, "", "", {}, 3},
      {"data with two literals",
       "* 1 FETCH (BODY[] {3}\r\nabc FLAGS {0}\r\n)\r\n",
       ResponseKind::untagged,
       "",
       Status::none,
       "",
       "1 FETCH (BODY[] ",
       {"abc", ""},
       41},
      {"literal holding CR LF",
       "* 2 FETCH (X {4}\r\n\r\n\r\n)\r\n",
       ResponseKind::untagged,
       "",
       Status::none,
       "",
       "2 FETCH (X ",
       {"\r\n\r\n"},
       25},
      {"non-synchronising literal",
       "* X {2+}\r\nab\r\n",
       ResponseKind::untagged,
       "",
       Status::none,
       "",
       "X ",
       {"ab"},
       14},
      {"braces inside a quoted string are text",
       "* LIST () \"/\" \"a{3}\"\r\n",
       ResponseKind::untagged,
       "",
       Status::none,
       "",
       "LIST () \"/\" \"a{3}\"",
       {},
       22},
      {"escaped quote inside a quoted string",
       "* X \"a\\\"{3}\"\r\n",
       ResponseKind::untagged,
       "",
       Status::none,
       "",
       "X \"a\\\"{3}\"",
       {},
       14},
      {"BYE", "* BYE shutting down\r\n", ResponseKind::untagged, "", Status::bye, "", "shutting down", {}, 21},
  };
  for (const Case& c : cases) {
    const providers::imap::ParseOutcome outcome = providers::imap::parse_response(c.bytes);
    // The outcome is a variant of a response, a request for more bytes, or unreadable; get_if
    // gives null for the other two. The ASSERT below stops the test before that null is used.
    const auto* response = std::get_if<providers::imap::Response>(&outcome);
    ASSERT_NE(response, nullptr) << c.name;
    EXPECT_EQ(response->kind, c.kind) << c.name;
    EXPECT_EQ(response->tag, c.tag) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(response->code, c.code) << c.name;
    EXPECT_EQ(response->text, c.text) << c.name;
    EXPECT_EQ(response->literals, c.literals) << c.name;
    EXPECT_EQ(response->size, c.size) << c.name;
  }
}

TEST(ImapResponse, IncompleteInputAsksForMoreWithoutTrustingTheLiteral) {
  struct Case {
    const char* name;
    std::string bytes;
    // The total length the buffer must reach, counted from the start of the response and not from
    // what is already there.
    std::size_t at_least;
  };
  // Without a line end the answer is one byte more than there is: 10 bytes give 11. Once a literal
  // is announced the target is its end: 24 bytes up to the line end plus 10 give 34, and 30 plus
  // 60,000,000 give 60,000,030.
  const Case cases[] = {
      {"no line end yet", "* OK ready", 11},
      {"CR without LF", "* OK ready\r", 12},
      {"literal not all there", "* 1 FETCH (BODY[] {10}\r\nabc", 34},
      // A huge announced size is only a number: nothing is allocated for it.
      {"huge literal announced", "* 1 FETCH (BODY[] {60000000}\r\n", 60000030},
  };
  for (const Case& c : cases) {
    const providers::imap::ParseOutcome outcome = providers::imap::parse_response(c.bytes);
    const auto* more = std::get_if<providers::imap::NeedMore>(&outcome);
    ASSERT_NE(more, nullptr) << c.name;
    EXPECT_EQ(more->at_least, c.at_least) << c.name;
  }
}

TEST(ImapResponse, UnreadableByTable) {
  // In order: a tag without a status, an empty tag, an unknown status, and a literal beyond what
  // is accepted; then the overlong line, and last a literal of 2^64 - 1 bytes, where adding the
  // offset in 64 bits would wrap round to a small number.
  const std::string cases[] = {
      "A1\r\n",
      " OK x\r\n",
      "A1 MAYBE x\r\n",
      "* 1 FETCH {99999999999}\r\n",
      // No line end within the cap of one response.
      std::string(providers::imap::max_response + 1, 'x'),
      "* X {18446744073709551615}\r\n",
  };
  for (const std::string& bytes : cases) {
    const providers::imap::ParseOutcome outcome = providers::imap::parse_response(bytes);
    // Cuts the message to 40 bytes, as one of the inputs is longer than max_response.
    EXPECT_TRUE(std::holds_alternative<providers::imap::Unreadable>(outcome)) << bytes.substr(0, 40);
  }
}

TEST(ImapQuote, EscapesAndRefusesLineBreaksAndNul) {
  // Two characters get a backslash and the whole is put in quotes, so 8 characters become 12. An
  // empty string becomes a pair of quotes, since IMAP needs something in the argument's place.
  EXPECT_EQ(providers::imap::quote("ge\"he\\im"), std::optional<std::string>(R"("ge\"he\\im")"));
  EXPECT_EQ(providers::imap::quote(""), std::optional<std::string>(R"("")"));
  // The length 3 is needed for the last string: without it the constructor would stop at the NUL
  // and test a plain "a".
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(providers::imap::quote(bad).has_value());
  }
}

TEST(ImapErrorText, CutTo160Characters) {
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xc3\xa4";
  // The limit counts characters, not bytes: 200 umlauts are 400 bytes in UTF-8, and 160 of them
  // make 320. A cut at 160 bytes would return half as many characters.
  EXPECT_EQ(providers::imap::imap_error_text(umlauts).size(), 320u);
  EXPECT_EQ(providers::imap::imap_error_text("kurz"), "kurz");
}

}  // namespace
