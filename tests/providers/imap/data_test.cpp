// The typed readers of untagged data (LIST, STATUS, SEARCH, FETCH with
// literals, UIDVALIDITY), INTERNALDATE in UTC and modified UTF-7, by table.
#include "providers/imap/data.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "providers/imap/utf7.hpp"

namespace {

// A failed parse is reported with the bytes, and an empty response is returned so that the caller
// has no null pointer to follow. The response is copied because the outcome ends with this
// function.
providers::imap::Response read(const std::string& bytes) {
  const providers::imap::ParseOutcome outcome = providers::imap::parse_response(bytes);
  const auto* response = std::get_if<providers::imap::Response>(&outcome);
  EXPECT_NE(response, nullptr) << bytes;
  return response != nullptr ? *response : providers::imap::Response{};
}

TEST(ImapData, ListLines) {
  struct Case {
    std::string line;
    bool ok;
    std::vector<std::string> attributes;
    std::optional<std::string> delimiter;
    std::string name;
  };
  // Names are expected as sent, so "Entw&APw-rfe" stays encoded: decoding is a separate step. In
  // the literal row {7} counts the bytes of A "b" c, whose quotes are then plain text. NIL as
  // delimiter reads as no delimiter, the command word may be in lower case, and LSUB is not taken
  // for LIST.
  const Case cases[] = {
      {"* LIST (\\HasNoChildren \\Sent) \"/\" Outbox\r\n", true, {"\\HasNoChildren", "\\Sent"}, "/", "Outbox"},
      {"* LIST () \".\" \"INBOX.Entw&APw-rfe\"\r\n", true, {}, ".", "INBOX.Entw&APw-rfe"},
      {"* LIST (\\Noselect) NIL \"\"\r\n", true, {"\\Noselect"}, std::nullopt, ""},
      {"* LIST () \"/\" {7}\r\nA \"b\" c\r\n", true, {}, "/", "A \"b\" c"},
      {"* LIST () \"/\" \"with \\\"quote\\\"\"\r\n", true, {}, "/", "with \"quote\""},
      {"* list () \"/\" inbox\r\n", true, {}, "/", "inbox"},
      {"* LIST \"/\" INBOX\r\n", false, {}, std::nullopt, ""},
      {"* LIST (\\Sent \"/\" INBOX\r\n", false, {}, std::nullopt, ""},
      {"* LSUB () \"/\" INBOX\r\n", false, {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto entry = providers::imap::read_list(read(c.line));
    // This must stop the test on a mismatch, since the lines below look into the entry.
    ASSERT_EQ(entry.has_value(), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(entry->attributes, c.attributes) << c.line;
    EXPECT_EQ(entry->delimiter, c.delimiter) << c.line;
    EXPECT_EQ(entry->name, c.name) << c.line;
  }
}

TEST(ImapData, StatusSearchAndUidvalidity) {
  const auto status = providers::imap::read_status(read("* STATUS \"INBOX/a b\" (MESSAGES 5000 UNSEEN 12)\r\n"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->name, "INBOX/a b");
  EXPECT_EQ(status->messages, 5000u);
  EXPECT_EQ(status->unseen, 12u);
  const auto no_unseen = providers::imap::read_status(read("* STATUS x (MESSAGES 3)\r\n"));
  ASSERT_TRUE(no_unseen);
  // Items the server did not send stay unset, which keeps "unknown" apart from a count of zero.
  EXPECT_FALSE(no_unseen->unseen);
  EXPECT_FALSE(no_unseen->uidnext);
  EXPECT_EQ(providers::imap::read_status(read("* STATUS Entw (UIDNEXT 77)\r\n"))->uidnext, 77u);

  EXPECT_EQ(providers::imap::read_search(read("* SEARCH 1 4 4294967295\r\n")),
            (std::vector<std::uint32_t>{1, 4, 4294967295u}));
  // No match is a valid answer and gives an empty list. A number above 32 bits or a word that is
  // no number gives no value at all, even when good numbers came before it.
  EXPECT_EQ(providers::imap::read_search(read("* SEARCH\r\n")), std::vector<std::uint32_t>{});
  EXPECT_FALSE(providers::imap::read_search(read("* SEARCH 4294967296\r\n")));
  EXPECT_FALSE(providers::imap::read_search(read("* SEARCH 1 x\r\n")));

  EXPECT_EQ(providers::imap::read_uidvalidity(read("* OK [UIDVALIDITY 1700000000] UIDs valid\r\n")), 1700000000u);
  EXPECT_FALSE(providers::imap::read_uidvalidity(read("* OK [UIDNEXT 5] next\r\n")));
  // The code counts only in an OK response, so the same code under NO is ignored.
  EXPECT_FALSE(providers::imap::read_uidvalidity(read("* NO [UIDVALIDITY 5] odd\r\n")));
}

// A SEARCH answer is one line however many mails match: a million UIDs
// (about 7 MB) read, also split over many reads.
TEST(ImapData, SearchOfAMillionUids) {
  std::string line = "* SEARCH";
  for (std::uint32_t uid = 1; uid <= 1'000'000; ++uid) line += " " + std::to_string(uid);
  // The group in brackets after the numbers must neither spoil the answer nor add its own number
  // to the UIDs.
  line += " (MODSEQ 917162500)\r\n";
  // Without its last byte the line ends in a bare CR, so the parser has to ask for more and say
  // through line_end that it is the end of a line it waits for.
  const providers::imap::ParseOutcome partial =
      providers::imap::parse_response(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(std::holds_alternative<providers::imap::NeedMore>(partial));
  EXPECT_TRUE(std::get<providers::imap::NeedMore>(partial).line_end);
  // The next response follows in the same bytes; the parser must stop at the first line end and
  // leave it alone.
  const auto uids = providers::imap::read_search(read(line + "A7 OK done\r\n"));
  ASSERT_TRUE(uids);
  ASSERT_EQ(uids->size(), 1'000'000u);
  EXPECT_EQ(uids->front(), 1u);
  EXPECT_EQ(uids->back(), 1'000'000u);
}

TEST(ImapData, EsearchAnswers) {
  struct Case {
    const char* line;
    bool ok;
    std::optional<std::string> tag;
    bool uid;
    std::vector<std::uint32_t> all;
    std::optional<std::uint32_t> count;
  };
  // A range may run backwards: 10:9 gives 9 and 10. COUNT is taken from the line and not worked
  // out from the numbers, so the row with "all 4" has no count. Unknown items are skipped together
  // with their value, brackets included, and the COUNT after them is still read. An open range
  // such as 1:* is refused because it has no fixed end.
  const Case cases[] = {
      {"* ESEARCH (TAG \"A5\") UID ALL 1:3,7,10:9 COUNT 6\r\n", true, "A5", true, {1, 2, 3, 7, 9, 10}, 6},
      {"* ESEARCH (TAG \"A5\") UID\r\n", true, "A5", true, {}, std::nullopt},
      {"* esearch all 4 min 4 max 4\r\n", true, std::nullopt, false, {4}, std::nullopt},
      {"* ESEARCH (TAG \"A1\") UID ALL 2 MODSEQ 12 XFUTURE (a b) COUNT 1\r\n", true, "A1", true, {2}, 1},
      {"* ESEARCH (TAG \"A1\") UID ALL 1:*\r\n", false, {}, false, {}, {}},
      {"* ESEARCH (TAG \"A1\") UID ALL 1:4294967296\r\n", false, {}, false, {}, {}},
      {"* ESEARCH (TAG \"A1\") UID ALL\r\n", false, {}, false, {}, {}},
      {"* ESEARCH (TAG \"A1\" UID ALL 1\r\n", false, {}, false, {}, {}},
      // More numbers than one answer may give: refused, not cut short.
      {"* ESEARCH UID ALL 1:4294967295\r\n", false, {}, false, {}, {}},
      {"* SEARCH 1 2\r\n", false, {}, false, {}, {}},
  };
  for (const Case& c : cases) {
    const auto got = providers::imap::read_esearch(read(c.line));
    ASSERT_EQ(got.has_value(), c.ok) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->tag, c.tag) << c.line;
    EXPECT_EQ(got->uid, c.uid) << c.line;
    EXPECT_EQ(got->all, c.all) << c.line;
    EXPECT_EQ(got->count, c.count) << c.line;
  }
  // A million UIDs in ranges.
  const auto ranges = providers::imap::read_esearch(read("* ESEARCH (TAG \"A2\") UID ALL 1:600000,600002:1000001\r\n"));
  ASSERT_TRUE(ranges);
  // 1:600000 gives 600,000 numbers and 600002:1000001 gives 400,000. As 600001 is left out, the
  // last one is 1,000,001.
  EXPECT_EQ(ranges->all.size(), 1'000'000u);
  EXPECT_EQ(ranges->all.back(), 1'000'001u);
}

TEST(ImapData, FetchWithLiterals) {
  // Items in any order, the body literal before or after the others, and
  // a literal that holds ")" and CR LF.
  const auto record =
      providers::imap::read_fetch(read("* 12 FETCH (BODY[]<0> {9}\r\nA)\r\n\r\nxyz UID 77 FLAGS (\\Seen $Label1 \\*) "
                                       "INTERNALDATE \" 5-Mar-2024 09:15:00 +0100\" RFC822.SIZE 123456)\r\n"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->sequence, 12u);
  EXPECT_EQ(record->uid, 77u);
  // The \* entry is dropped from the flags.
  EXPECT_EQ(record->flags, (std::vector<std::string>{"\\Seen", "$Label1"}));
  EXPECT_EQ(record->internal_date, " 5-Mar-2024 09:15:00 +0100");
  EXPECT_EQ(record->size, 123456u);
  // {9} covers A, the bracket, two CR LF pairs and xyz. The reader must go by this count, as the
  // bracket or the line breaks would otherwise end the item early.
  EXPECT_EQ(record->body, "A)\r\n\r\nxyz");

  const auto headers = providers::imap::read_fetch(
      read("* 1 FETCH (UID 3 BODY[HEADER.FIELDS (FROM SUBJECT)] {12}\r\nSubject: x\r\n)\r\n"));
  ASSERT_TRUE(headers);
  // A header section lands in the same field as a full body; its 12 bytes include the closing CR
  // LF.
  EXPECT_EQ(headers->body, "Subject: x\r\n");
  EXPECT_FALSE(providers::imap::read_fetch(read("* 1 EXISTS\r\n")));
  EXPECT_FALSE(providers::imap::read_fetch(read("* 1 FETCH (UID 3\r\n")));
}

TEST(ImapData, InternalDateInUtc) {
  // The offset is subtracted, which can change the day, month or year: 00:30 +0100 on 1 January is
  // 23:30 on 31 December, and 23:00 -0230 on 29 February is 01:30 on 1 March. The day may have a
  // leading zero, a leading space or a single digit.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"05-Mar-2024 09:15:00 +0100", "2024-03-05T08:15:00Z"},
      {" 5-Mar-2024 09:15:00 +0100", "2024-03-05T08:15:00Z"},
      {"5-Mar-2024 09:15:00 +0100", "2024-03-05T08:15:00Z"},
      {"01-Jan-2024 00:30:00 +0100", "2023-12-31T23:30:00Z"},
      {"29-Feb-2024 23:00:00 -0230", "2024-03-01T01:30:00Z"},
      {"05-Mär-2024 09:15:00 +0100", std::nullopt},
      {"05-Mar-2024 25:15:00 +0100", std::nullopt},
      {"05-Mar-2024 09:15:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(providers::imap::internal_date_utc(text), expected) << text;
}

TEST(ImapData, ModifiedUtf7) {
  // Each pair is checked in both directions, so the encoder must produce exactly this spelling.
  // "&-" stands for a plain ampersand, and "&2D3eAA-" holds a surrogate pair that becomes one
  // four-byte character.
  const std::pair<std::string, std::string> pairs[] = {
      {"Entw&APw-rfe",
       "Entw\xC3\xBC"
       "rfe"},
      {"Gel&APY-schte Elemente", "Gel\xC3\xB6schte Elemente"},
      {"A&-B", "A&B"},
      {"&ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"&2D3eAA-", "\xF0\x9F\x98\x80"},
      {"INBOX", "INBOX"},
  };
  for (const auto& [encoded, text] : pairs) {
    EXPECT_EQ(providers::imap::decode_folder_name(encoded), text) << encoded;
    EXPECT_EQ(providers::imap::encode_folder_name(text), encoded) << encoded;
  }
  // In turn: no closing hyphen, 12 bits where a unit needs 16, half a surrogate pair, a raw byte
  // outside ASCII, and an encoded "a", which has to be written plainly.
  for (const char* broken : {"&APw", "&AP-", "&2D0-", "\xC3\xBC", "&AGE-"}) {
    EXPECT_FALSE(providers::imap::decode_folder_name(broken)) << broken;
  }
  // 0xFF cannot occur in UTF-8, and a CR LF inside a name would end the command line it is sent
  // in.
  EXPECT_FALSE(providers::imap::encode_folder_name("\xFF"));
  EXPECT_FALSE(providers::imap::encode_folder_name("a\r\nb"));
}

}  // namespace
