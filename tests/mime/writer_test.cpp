// The writer's output byte for byte: header values, bodies and the frame of
// the message. Message-ID, Date and MIME-Version are given in the header list
// and boundaries in the types, so every byte is fixed.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mime/writer.hpp"
#include "util/base64.hpp"

namespace {

using namespace mime;

// These are the bytes of fixed_headers(), in the same order, so both must change together:
// part_bytes() cuts a message at this text's length. The names are in the exact case the writer
// looks for, which keeps it from adding a fresh id or the current time.
const std::string prelude = "Message-ID: <id@test>\r\nDate: Tue, 5 Mar 2024 09:04:07 +0000\r\nMIME-Version: 1.0\r\n";

std::vector<Header> fixed_headers() {
  return {Header{"Message-ID", MessageIdList{{"id@test"}}}, Header{"Date", RawText{"Tue, 5 Mar 2024 09:04:07 +0000"}},
          Header{"MIME-Version", RawText{"1.0"}}};
}

std::string text_of(const util::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

util::Bytes bytes_of(std::string_view text) { return util::Bytes(text.begin(), text.end()); }

// The lines one header gives.
std::string header_bytes(const Header& header) {
  // The header under test goes first, so its bytes are what stands before the fixed Message-ID. A
  // tested value must therefore not contain that Message-ID line itself, or the cut would come too
  // early.
  std::vector<Header> headers{header};
  // The vector returned by fixed_headers() lives until the loop ends, so its elements can be moved
  // out.
  for (Header& h : fixed_headers()) headers.push_back(std::move(h));
  const std::string message = text_of(write_message(headers, Part{{}, TextBody{""}}));
  return message.substr(0, message.find("Message-ID: <id@test>"));
}

// The bytes one root part gives after the message headers.
std::string part_bytes(const Part& part) {
  const std::string message = text_of(write_message(fixed_headers(), part));
  // This confirms that the cut below falls exactly between the message headers and the part. The
  // part's own headers, such as Content-Type, follow the prelude directly and so belong to the
  // returned text.
  EXPECT_EQ(message.substr(0, prelude.size()), prelude);
  return message.substr(prelude.size());
}

// Expected base64 is computed with the project's own encoder, so rows using this helper check
// where the writer splits and wraps, not the alphabet. Rows with a literal such as YQpi don't
// depend on it.
std::string b64(std::string_view text) { return util::encode_base64(bytes_of(text)); }

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Every byte as "=" and two upper-case hex digits.
std::string hex_escaped(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and give a negative
    // index. As unsigned it splits into 12 and 3, which gives "=C3".
    const auto b = static_cast<unsigned char>(c);
    out += '=';
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

// `expected` holds the complete header as written, with name, folds and final CR LF; `what` is
// shown when the comparison fails.
struct HeaderCase {
  const char* what;
  Header header;
  std::string expected;
};

TEST(WriterHeaders, GoldenBytes) {
  // The three characters take 3, 2 and 4 bytes in UTF-8. The base64 rows depend on these sizes,
  // since a word can end without padding only where a character ends on a multiple of three bytes.
  const std::string euro = "\xe2\x82\xac";
  const std::string ae = "\xc3\xa4";
  const std::string smile = "\xf0\x9f\x98\x80";
  // Split points follow from the line width. "Subject: " and "=?utf-8?B?" take 19 columns and "?="
  // 2, so 13 euro signs (39 bytes, 52 base64 characters) give 73, while 14 would give 77, over 76.
  // A continuation line has only a tab before the word, so 15 fit. With two-byte characters the
  // count must also be a multiple of three: 18, then 21. In the row without such a split, the
  // running sizes 2, 4, 8, 10, 14 are not divisible by three, so Q words are used.
  const std::vector<HeaderCase> cases = {
      {"short ascii subject unchanged", {"Subject", PlainText{"Hallo Welt"}}, "Subject: Hallo Welt\r\n"},
      {"empty subject", {"Subject", PlainText{""}}, "Subject: \r\n"},
      {"78 ascii characters become us-ascii Q words, split after column 71",
       {"Subject", PlainText{std::string(78, 'a')}},
       "Subject: =?us-ascii?Q?" + std::string(50, 'a') + "?=\r\n\t=?us-ascii?Q?" + std::string(28, 'a') + "?=\r\n"},
      {"mostly ascii with an umlaut: utf-8 Q word",
       {"Subject", PlainText{"Hallo J\xc3\xbcrgen, wie geht es?"}},
       "Subject: =?utf-8?Q?Hallo_J=C3=BCrgen,_wie_geht_es=3F?=\r\n"},
      {"mostly umlauts: base64 word",
       {"Subject", PlainText{"Gr\xc3\xbc\xc3\x9f"
                             "e"}},
       "Subject: =?utf-8?B?" +
           b64("Gr\xc3\xbc\xc3\x9f"
               "e") +
           "?=\r\n"},
      {"base64 words keep lines within 76 and never split a character",
       {"Subject", PlainText{repeat(euro, 30)}},
       "Subject: =?utf-8?B?" + b64(repeat(euro, 13)) + "?=\r\n\t=?utf-8?B?" + b64(repeat(euro, 15)) +
           "?=\r\n\t=?utf-8?B?" + b64(repeat(euro, 2)) + "?=\r\n"},
      {"base64 words but the last carry whole groups of three bytes (no padding)",
       {"Subject", PlainText{repeat(ae, 41)}},
       "Subject: =?utf-8?B?" + b64(repeat(ae, 18)) + "?=\r\n\t=?utf-8?B?" + b64(repeat(ae, 21)) + "?=\r\n\t=?utf-8?B?" +
           b64(repeat(ae, 2)) + "?=\r\n"},
      {"no split without padding possible: Q words instead, each line within 76",
       {"Subject", PlainText{ae + repeat(ae + smile, 10)}},
       "Subject: =?utf-8?Q?" + hex_escaped(ae + repeat(ae + smile, 2) + ae) + "?=\r\n\t=?utf-8?Q?" +
           hex_escaped(repeat(smile + ae, 3)) + "?=\r\n\t=?utf-8?Q?" + hex_escaped(repeat(smile + ae, 3)) +
           "?=\r\n\t=?utf-8?Q?" + hex_escaped(smile + ae + smile) + "?=\r\n"},
      {"trailing space makes a subject encoded",
       {"Subject", PlainText{"Hallo Welt, bis morgen "}},
       "Subject: =?us-ascii?Q?Hallo_Welt,_bis_morgen_?=\r\n"},
      {"line break in a subject is encoded, never a header break",
       {"Subject", PlainText{"Hallo\r\nBcc: evil@example.org"}},
       "Subject: =?us-ascii?Q?Hallo=0D=0ABcc:_evil@example.org?=\r\n"},
      {"lone LF in a short subject: base64 word", {"Subject", PlainText{"a\nb"}}, "Subject: =?utf-8?B?YQpi?=\r\n"},
      {"raw text unchanged", {"X-Priority", RawText{"1 (Highest)"}}, "X-Priority: 1 (Highest)\r\n"},
      {"long raw text folded before a blank after column 75, unfolding gives it back",
       {"X-Liste", RawText{repeat("wort ", 20) + "ende"}},
       "X-Liste: " + repeat("wort ", 13) + "wort\r\n " + repeat("wort ", 6) + "ende\r\n"},
      {"folded raw text comes out unfolded",
       {"X-Notiz", RawText{"eins\r\n zwei\n\tdrei"}},
       "X-Notiz: eins zwei\tdrei\r\n"},
      {"line break in raw text is left out",
       {"X-Notiz", RawText{"a\r\nBcc: evil@example.org"}},
       "X-Notiz: aBcc: evil@example.org\r\n"},
      {"address without name", {"To", AddressList{{{"b@example.org", ""}}}}, "To: <b@example.org>\r\n"},
      {"empty address list", {"From", AddressList{}}, "From: \r\n"},
      {"name with comma quoted",
       {"To", AddressList{{{"b@example.org", "Meier, Bob"}}}},
       "To: \"Meier, Bob\" <b@example.org>\r\n"},
      {"quotes and backslash escaped",
       {"To", AddressList{{{"c@example.org", "a \"b\" \\c"}}}},
       "To: \"a \\\"b\\\" \\\\c\" <c@example.org>\r\n"},
      {"name with umlauts as one encoded word",
       {"From", AddressList{{{"j@example.org", "Herr J\xc3\xbcrgen Kr\xc3\xa4mer vom Amt"}}}},
       "From: =?utf-8?Q?Herr_J=C3=BCrgen_Kr=C3=A4mer_vom_Amt?= <j@example.org>\r\n"},
      {"comma and quotes inside an encoded name are encoded too",
       {"From", AddressList{{{"h@example.org",
                              "M\xc3\xbcller, Hans \"der Gro\xc3\x9f"
                              "e\""}}}},
       "From: =?utf-8?Q?M=C3=BCller=2C_Hans_=22der_Gro=C3=9Fe=22?=\r\n\t<h@example.org>\r\n"},
      {"line breaks in a display name are left out",
       {"From", AddressList{{{"a@example.org", "Anna\r\nBcc: evil@example.org"}}}},
       "From: \"AnnaBcc: evil@example.org\" <a@example.org>\r\n"},
      {"line breaks in an address are left out",
       {"To", AddressList{{{"a@example.org\r\nBcc: x@y", ""}}}},
       "To: <a@example.orgBcc: x@y>\r\n"},
      {"addresses folded before the one that passes column 75",
       {"To", AddressList{{{"anna.albrecht@example.org", "Anna Albrecht"},
                           {"bernd.becker@example.org", "Bernd Becker"},
                           {"carla.conrad.christiansen@example.org", ""}}}},
       "To: \"Anna Albrecht\" <anna.albrecht@example.org>, \r\n\t\"Bernd Becker\" <bernd.becker@example.org>, "
       "\r\n\t<carla.conrad.christiansen@example.org>\r\n"},
      {"long name: its brackets go to the next line",
       {"To", AddressList{{{"x@example.org", std::string(68, 'n')}}}},
       "To: \r\n\t\"" + std::string(68, 'n') + "\"\r\n\t<x@example.org>\r\n"},
      {"message ids", {"References", MessageIdList{{"a@x", "b@x"}}}, "References: <a@x> <b@x>\r\n"},
      {"message ids folded before reaching column 74",
       {"References", MessageIdList{{repeat("r", 30) + "@example.org", repeat("s", 30) + "@example.org"}}},
       "References: <" + repeat("r", 30) + "@example.org>\r\n\t<" + repeat("s", 30) + "@example.org>\r\n"},
      {"content type with charset",
       {"Content-Type", ContentType{"text/plain", {{"charset", "utf-8"}}}},
       "Content-Type: text/plain; charset=\"utf-8\"\r\n"},
      {"attribute folded when it would reach column 73",
       {"Content-Disposition", ContentType{"attachment", {{"filename", repeat("f", 40) + ".pdf"}}}},
       "Content-Disposition: attachment; \r\n\tfilename=\"" + repeat("f", 40) + ".pdf\"\r\n"},
      {"ascii file name with quote escaped",
       {"Content-Disposition", ContentType{"attachment", {{"filename", "a \"b\".txt"}}}},
       "Content-Disposition: attachment; filename=\"a \\\"b\\\".txt\"\r\n"},
      {"non-ascii file name as an encoded word in quotes",
       {"Content-Disposition", ContentType{"attachment", {{"filename", "Bericht \xc3\xa4.pdf"}}}},
       "Content-Disposition: attachment; \r\n\tfilename=\"=?utf-8?Q?Bericht_=C3=A4=2Epdf?=\"\r\n"},
      {"encoded file name with a quote in RFC 2231 form",
       {"Content-Disposition", ContentType{"attachment", {{"filename", "\"B\xc3\xa4r\".txt"}}}},
       "Content-Disposition: attachment; filename*=utf-8''%22B%C3%A4r%22.txt\r\n"},
      {"line break in a file name is encoded",
       {"Content-Disposition", ContentType{"inline", {{"filename", "Bild vom\r\nUrlaub.png"}}}},
       "Content-Disposition: inline; \r\n\tfilename=\"=?us-ascii?Q?Bild_vom=0D=0AUrlaub=2Epng?=\"\r\n"},
      {"name too long for one encoded word: several, folded",
       {"To", AddressList{{{"a@example.org", repeat("Anna Albrecht ", 7)}}}},
       "To: \r\n\t=?us-ascii?Q?" + repeat("Anna_Albrecht_", 4) + "An?=\r\n\t=?us-ascii?Q?na_" +
           repeat("Albrecht_Anna_", 2) + "Albrecht_?= <a@example.org>\r\n"},
      {"long file name: RFC 2231 continuations",
       {"Content-Disposition", ContentType{"attachment", {{"filename", std::string(80, 'a')}}}},
       "Content-Disposition: attachment; \r\n\tfilename*0*=utf-8''" + std::string(56, 'a') +
           "; \r\n\tfilename*1*=" + std::string(24, 'a') + "\r\n"},
      {"continuations never split a character",
       {"Content-Disposition", ContentType{"attachment", {{"filename", std::string(55, 'a') + repeat(euro, 2)}}}},
       "Content-Disposition: attachment; \r\n\tfilename*0*=utf-8''" + std::string(55, 'a') +
           "; \r\n\tfilename*1*=%E2%82%AC%E2%82%AC\r\n"},
      {"raw text folded before a run that would pass 998 octets",
       {"X-Token", RawText{"kurz " + std::string(990, 't')}},
       "X-Token: kurz\r\n " + std::string(990, 't') + "\r\n"},
      {"raw run too long for any line: encoded words",
       {"X-Token", RawText{std::string(1000, 't')}},
       "X-Token: =?us-ascii?Q?" + std::string(50, 't') +
           "?=" + repeat("\r\n\t=?us-ascii?Q?" + std::string(58, 't') + "?=", 16) + "\r\n\t=?us-ascii?Q?" +
           std::string(22, 't') + "?=\r\n"},
      {"message ids: one too long left out, a long one on a line of its own",
       {"References", MessageIdList{{"a@x", std::string(901, 'i'), std::string(898, 'j') + "@x"}}},
       "References: <a@x>\r\n\t<" + std::string(898, 'j') + "@x>\r\n"},
      {"NUL in a subject is encoded", {"Subject", PlainText{std::string("a\0b", 3)}}, "Subject: =?utf-8?B?YQBi?=\r\n"},
      {"NUL in raw text: encoded words", {"X-A", RawText{std::string("a\0b", 3)}}, "X-A: =?utf-8?B?YQBi?=\r\n"},
      {"control byte in raw text: encoded words",
       {"X-A", RawText{"eins\x1bzwei"}},
       "X-A: =?us-ascii?Q?eins=1Bzwei?=\r\n"},
      {"NUL in a display name is encoded, in an address left out",
       {"To", AddressList{{{std::string("a\0@x", 4), std::string("Anna\0", 5)}}}},
       "To: =?us-ascii?Q?Anna=00?= <a@x>\r\n"},
      {"NUL in a message id is left out",
       {"In-Reply-To", MessageIdList{{std::string("a\0@x", 4)}}},
       "In-Reply-To: <a@x>\r\n"},
  };
  // A failing row doesn't stop the loop, so one run reports each broken case. The comparison is
  // between std::string values, so a NUL byte takes part in it like other bytes.
  for (const HeaderCase& c : cases) EXPECT_EQ(header_bytes(c.header), c.expected) << c.what;
}

// TextBody leaves the transfer encoding to the writer, and its line ends are treated as text: a
// bare LF is written as CR LF. No Content-Transfer-Encoding is given here, because the writer
// leaves a part unchanged when it has one.
Part text_part(std::string text) {
  return Part{{Header{"Content-Type", ContentType{"text/plain", {{"charset", "utf-8"}}}}}, TextBody{std::move(text)}};
}

// RawBody stands for file bytes that must come back exactly. A bare LF in a text attachment is
// therefore written as =0A, where a TextBody would turn it into CR LF. The one-letter file name
// keeps the disposition header on one line.
Part file_part(const char* type, std::string_view bytes) {
  return Part{{Header{"Content-Type", ContentType{type, {}}},
               Header{"Content-Disposition", ContentType{"attachment", {{"filename", "f"}}}}},
              RawBody{bytes_of(bytes)}};
}

struct BodyCase {
  const char* what;
  Part part;
  std::string expected;
};

// Each row fixes the part's headers, the encoding chosen for its body and the encoded bytes. The
// added Content-Transfer-Encoding comes after the headers given, and the body follows the empty
// line.
TEST(WriterBodies, GoldenBytes) {
  const std::string text_head = "Content-Type: text/plain; charset=\"utf-8\"\r\n";
  // The percent sign marks the place of the media type. It must occur just once and before
  // file_head_of() is called, since replace() throws when the position found is npos.
  const std::string file_head = "Content-Type: %\r\nContent-Disposition: attachment; filename=\"f\"\r\n";
  const auto file_head_of = [&](std::string_view type) {
    std::string head = file_head;
    // replace() returns a reference to the local string, but the lambda's deduced return type is a
    // plain std::string, so the caller receives a copy that outlives `head`.
    return head.replace(head.find('%'), 1, type);
  };
  // 57 bytes are 19 groups of three and become 76 base64 characters, one full line. As no group is
  // left open, byte 58 can be encoded on its own in the expected text and gives a second line of
  // four characters.
  const std::string lines_of_57 = std::string(57, 'x');
  // The literal is split before the final e because a hex escape takes in as many hex digits as
  // follow, and e is one of them. The bare LFs are there to show the change to CR LF in
  // quoted-printable output.
  const std::string letter =
      "Sehr geehrte Damen und Herren,\nanbei die Unterlagen.\nViele Gr\xc3\xbc\xc3\x9f"
      "e\n";
  // The soft break counts towards the line: 75 characters and "=" make 76. In the row with an
  // equals sign, "a=3Db " already takes 6 columns, so 69 of the 80 letters fit and 11 are left.
  // Rows containing NUL build a std::string with an explicit length, as a plain literal would end
  // at the NUL. In the multipart row the CR LF before each delimiter belongs to the delimiter,
  // which is why "eins" has no line end of its own.
  const std::vector<BodyCase> cases = {
      {"short ascii lines: 7bit, LF written as CR LF", text_part("Hallo\nWelt\r\nEnde"),
       text_head + "Content-Transfer-Encoding: 7bit\r\n\r\nHallo\r\nWelt\r\nEnde"},
      {"a line of 100 characters: quoted-printable with a soft break", text_part(std::string(100, 'a')),
       text_head + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + std::string(75, 'a') + "=\r\n" +
           std::string(25, 'a')},
      {"a line of 77 characters with its LF stays 7bit", text_part(std::string(76, 'a') + "\n"),
       text_head + "Content-Transfer-Encoding: 7bit\r\n\r\n" + std::string(76, 'a') + "\r\n"},
      {"ascii lines with an umlaut: quoted-printable", text_part(letter),
       text_head + "Content-Transfer-Encoding: quoted-printable\r\n\r\nSehr geehrte Damen und Herren,\r\nanbei die "
                   "Unterlagen.\r\nViele Gr=C3=BC=C3=9Fe\r\n"},
      {"mostly non-ascii: base64", text_part("\xc3\xa4\xc3\xb6\xc3\xbc\n"),
       text_head + "Content-Transfer-Encoding: base64\r\n\r\n" + b64("\xc3\xa4\xc3\xb6\xc3\xbc\n") + "\r\n"},
      {"trailing space encoded",
       text_part("Gr\xc3\xbc\xc3\x9f"
                 "e an alle hier im Haus "),
       text_head + "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe an alle hier im Haus=20"},
      {"space before a line end encoded", text_part("Eine Zeile \nund noch eine Zeile\n"),
       text_head + "Content-Transfer-Encoding: quoted-printable\r\n\r\nEine Zeile=20\r\nund noch eine Zeile\r\n"},
      {"equals sign in a quoted-printable body", text_part("a=b " + std::string(80, 'c')),
       text_head + "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db " + std::string(69, 'c') + "=\r\n" +
           std::string(11, 'c')},
      {"text attachment with CR LF lines: 7bit, unchanged", file_part("text/plain", "eins\r\nzwei\r\n"),
       file_head_of("text/plain") + "Content-Transfer-Encoding: 7bit\r\n\r\neins\r\nzwei\r\n"},
      {"text attachment with bare LF: line ends encoded", file_part("text/plain", "zeile1\nzeile2\n"),
       file_head_of("text/plain") + "Content-Transfer-Encoding: quoted-printable\r\n\r\nzeile1=0Azeile2=0A"},
      {"empty file: no body line", file_part("application/octet-stream", ""),
       file_head_of("application/octet-stream") + "Content-Transfer-Encoding: base64\r\n\r\n"},
      {"57 bytes: one line of 76", file_part("application/pdf", lines_of_57),
       file_head_of("application/pdf") + "Content-Transfer-Encoding: base64\r\n\r\n" + b64(lines_of_57) + "\r\n"},
      {"58 bytes: a second, shorter line", file_part("application/pdf", lines_of_57 + "y"),
       file_head_of("application/pdf") + "Content-Transfer-Encoding: base64\r\n\r\n" + b64(lines_of_57) + "\r\n" +
           b64("y") + "\r\n"},
      {"a part with its own transfer encoding is written unchanged",
       Part{{Header{"Content-Type", ContentType{"application/pkcs7-mime", {}}},
             Header{"Content-Transfer-Encoding", RawText{"base64"}}},
            RawBody{bytes_of("TUlNRQ==\r\n")}},
       "Content-Type: application/pkcs7-mime\r\nContent-Transfer-Encoding: base64\r\n\r\nTUlNRQ==\r\n"},
      {"NUL in a body: quoted-printable", text_part(std::string("Hallo\0Welt\n", 11)),
       text_head + "Content-Transfer-Encoding: quoted-printable\r\n\r\nHallo=00Welt\r\n"},
      {"lone CR in a body: quoted-printable", text_part("Hallo\rWelt\n"),
       text_head + "Content-Transfer-Encoding: quoted-printable\r\n\r\nHallo=0DWelt\r\n"},
      {"NUL in a text attachment: quoted-printable",
       file_part("text/plain", std::string("Zeile eins\0 und Zeile zwei\r\n", 28)),
       file_head_of("text/plain") +
           "Content-Transfer-Encoding: quoted-printable\r\n\r\nZeile eins=00 und Zeile zwei=0D=0A"},
      {"multipart with its boundary given",
       Part{{Header{"Content-Type", ContentType{"multipart/alternative", {{"boundary", "b1"}}}}},
            Multipart{{text_part("eins"), text_part("zwei")}}},
       "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n\r\n--b1\r\n" + text_head +
           "Content-Transfer-Encoding: 7bit\r\n\r\neins\r\n--b1\r\n" + text_head +
           "Content-Transfer-Encoding: 7bit\r\n\r\nzwei\r\n--b1--\r\n"},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(part_bytes(c.part), c.expected) << c.what;
}

TEST(WriterMessage, AddsMessageIdDateAndMimeVersionUnlessGivenWithExactCase) {
  const Part body = text_part("x");
  // With only a subject given, the writer appends Message-ID, Date and MIME-Version after it and
  // then the part's headers. Id and time change from run to run, so only the fixed text around
  // them is compared.
  const std::string added = text_of(write_message({Header{"Subject", PlainText{"s"}}}, body));
  EXPECT_TRUE(added.starts_with("Subject: s\r\nMessage-ID: <")) << added;
  EXPECT_NE(added.find("\r\nDate: "), std::string::npos);
  EXPECT_NE(added.find("+0000\r\nMIME-Version: 1.0\r\nContent-Type: text/plain"), std::string::npos);

  const std::string given = text_of(write_message(fixed_headers(), body));
  EXPECT_TRUE(given.starts_with(prelude + "Content-Type: text/plain")) << given;

  // Names are compared with regard to case: "message-id" is kept as given but doesn't count as
  // Message-ID, so the writer adds a second one. Callers must use the exact spelling to supply
  // their own value.
  const std::string lower = text_of(write_message({Header{"message-id", MessageIdList{{"x@y"}}}}, body));
  EXPECT_TRUE(lower.starts_with("message-id: <x@y>\r\nMessage-ID: <")) << lower;
}

// The argument is in seconds since 1970 and the result is in UTC. The day has no leading zero, and
// a negative time is treated as 0. The last value is one second before the year 2025, where a slip
// in the year or in the leap day of 2024 would show.
TEST(WriterMessage, DateInRfc5322Form) {
  EXPECT_EQ(rfc5322_date(1709629447), "Tue, 5 Mar 2024 09:04:07 +0000");
  EXPECT_EQ(rfc5322_date(0), "Thu, 1 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(rfc5322_date(-5), "Thu, 1 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(rfc5322_date(1735689599), "Tue, 31 Dec 2024 23:59:59 +0000");
}

struct Generated {
  std::string message_id;
  std::string boundary;
};

Generated generate() {
  // Neither a Message-ID nor a boundary is given, so the writer has to make both.
  const Part part{{Header{"Content-Type", ContentType{"multipart/mixed", {}}}}, Multipart{{text_part("x")}}};
  const std::string message = text_of(write_message({}, part));
  const auto between = [&](std::string_view from, std::string_view to) {
    // Both marks must be present in the message. The first match is taken, which for the boundary
    // is the one in the root part's Content-Type, as that comes before the inner part.
    const std::size_t start = message.find(from) + from.size();
    return message.substr(start, message.find(to, start) - start);
  };
  return {between("Message-ID: <", ">"), between("boundary=\"", "\"")};
}

// "<a.b.c@host>": three lower-case hex numbers; the last one is the thread's.
std::string thread_number(const std::string& id) {
  // The search for the dot runs backwards from the @, so dots in the host don't matter. For
  // "1.2f.7@host" the @ is at 6 and the dot at 4, so one character from position 5 is taken: "7".
  return id.substr(id.rfind('.', id.find('@')) + 1, id.find('@') - id.rfind('.', id.find('@')) - 1);
}

TEST(WriterMessage, IdsAndBoundariesAreFreshPerCallAndDifferBetweenThreads) {
  // Ids and boundaries share one set, so a boundary equal to an earlier id would fail too.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const Generated g = generate();
    EXPECT_TRUE(seen.insert(g.message_id).second) << g.message_id;
    EXPECT_TRUE(seen.insert(g.boundary).second) << g.boundary;
    // The first character outside the set must come right after the @. This proves that the left
    // side has only hex digits and dots, and it relies on a host whose first character is not a
    // lower-case hex digit.
    EXPECT_EQ(g.message_id.find_first_not_of("0123456789abcdef.@"), g.message_id.find('@') + 1) << g.message_id;
    EXPECT_EQ(g.boundary.find_first_not_of("0123456789abcdef_"), std::string::npos) << g.boundary;
    // Two underscores separate three numbers, the same count as in the id.
    EXPECT_EQ(std::count(g.boundary.begin(), g.boundary.end(), '_'), 2) << g.boundary;
  }
  const Generated here = generate();
  Generated there;
  std::thread other([&] { there = generate(); });
  // The join must come before `there` is read: the other thread writes it through a reference, and
  // reading it earlier would be a data race.
  other.join();
  EXPECT_NE(thread_number(here.message_id), thread_number(there.message_id));
  // The boundary ends in the same thread number as the id, so boundaries made on different threads
  // differ even when their other numbers agree.
  EXPECT_EQ(here.boundary.substr(here.boundary.rfind('_') + 1), thread_number(here.message_id));
}

}  // namespace

namespace {

// Every line of `message` without its CR LF, in order.
std::vector<std::string> lines_of(const std::string& message) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find("\r\n", start);
    // A last line without CR LF is still returned. Setting `start` two past the end then stops the
    // loop, while a message that ends in CR LF gives no extra empty line. A lone CR or LF doesn't
    // split and stays inside its line.
    if (end == std::string::npos) end = message.size();
    lines.push_back(message.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Where the golden tests fix exact bytes, this one checks only limits, with values far too long to
// write out: 998 characters for a line without its CR LF and 75 for one encoded word.
TEST(WriterLimits, HugeValuesGiveNoLineOver998AndNoWordOver75) {
  const std::string umlauts = repeat("J\xc3\xbcrgen Kr\xc3\xa4mer, \"Amt\" ", 100);
  const std::string emoji = repeat("\xf0\x9f\x98\x80", 500);
  // The values press on different paths: names that need quoting or encoding, an address and an id
  // too long for a line, a header name that alone takes 900 columns, raw words just below the
  // limit and a value made only of NUL.
  const std::vector<Header> headers = {
      {"From", AddressList{{{"a@example.org", umlauts}, {"b@example.org", repeat("Anna, \"Albrecht\" ", 150)}}}},
      {"To", AddressList{{{"c@example.org", emoji}, {std::string(1000, 'x') + "@example.org", "zu lang"}}}},
      {"Subject", PlainText{umlauts + emoji}},
      {"References", MessageIdList{{std::string(900, 'r'), std::string(900, 's'), std::string(2000, 't')}}},
      {std::string(900, 'X'), RawText{repeat("w ", 10) + std::string(2000, 'y') + " ende"}},
      {"X-Lang", RawText{repeat(std::string(997, 'z') + " ", 3)}},
      {"X-Nul", RawText{std::string(3000, '\0')}},
  };
  const Part part{{Header{"Content-Type", ContentType{"application/pdf", {{"name", umlauts}}}},
                   Header{"Content-Disposition", ContentType{"attachment", {{"filename", umlauts + emoji}}}}},
                  RawBody{bytes_of(std::string(100, '\0'))}};
  const std::string message = text_of(write_message(headers, part));
  // NUL was put into a header and into the body, so finding none shows that both were encoded or
  // left out.
  EXPECT_EQ(message.find('\0'), std::string::npos);
  // The pattern needs no question mark inside the word's text, which holds because the writer
  // encodes one as =3F in Q words and base64 doesn't use it.
  const std::regex encoded_word(R"(=\?[^?]*\?[BQ]\?[^?]*\?=)");
  int words = 0;
  for (const std::string& line : lines_of(message)) {
    EXPECT_LE(line.size(), 998u) << line.substr(0, 80);
    // A default-constructed iterator marks the end. The iterator refers into `line`, which stays
    // alive because the loop keeps the vector from lines_of() until it finishes.
    for (std::sregex_iterator word(line.begin(), line.end(), encoded_word), end; word != end; ++word) {
      EXPECT_LE(word->length(), 75) << line;
      ++words;
    }
  }
  // Without this count the length check would also pass if the pattern matched nothing.
  EXPECT_GT(words, 100);
}

}  // namespace
