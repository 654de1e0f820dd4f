/*
 * Checks the reading of Outlook message files against compound files that the tests build
 * themselves. Small helpers put together stream paths and bytes, the fixture stores them through
 * write_compound in a temporary directory, and the tests read the file back, by path with
 * import_opened_file or as bytes with read_msg and CompoundFile. full_message is the sample shared
 * by three tests, so a change to it also changes what the first of them must expect.
 */
#include "compound_writer.hpp"
#include "messagefile/msg.hpp"
#include "messagefile/opened.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::StreamEntry;
using testing_support::utf16le;

// An empty storage means the root: prop("", "0037001F") gives "/__substg1.0_0037001F". In these
// tests a tag ending in 001F carries UTF-16LE text and one ending in 001E eight-bit text.
std::string prop(const std::string& storage, const std::string& tag) { return storage + "/__substg1.0_" + tag; }

// The number is written as eight upper-case hexadecimal digits, so 10 becomes 0000000A. The
// longest result takes 28 characters and the terminator, which fits the buffer.
std::string recip(int n) {
  char name[40];
  std::snprintf(name, sizeof name, "/__recip_version1.0_%08X", n);
  return name;
}

std::string attach(int n) {
  char name[40];
  std::snprintf(name, sizeof name, "/__attach_version1.0_%08X", n);
  return name;
}

// The fixed-size property table of a recipient: 8-byte header, then one
// 16-byte entry per property; here only the recipient type.
std::string type_table(std::uint32_t type, bool with_filler = false) {
  std::string table(8, '\0');
  // Writes tag and value with the low byte first, each followed by four zero bytes, 16 bytes in
  // all. The tag 0x0C150003 becomes 03 00 15 0C.
  auto entry = [&](std::uint32_t tag, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) table += static_cast<char>((tag >> (8 * i)) & 0xFF);
    table.append(4, '\0');
    for (int i = 0; i < 4; ++i) table += static_cast<char>((value >> (8 * i)) & 0xFF);
    table.append(4, '\0');
  };
  // Puts another property in front, so that the reader has to search by tag and cannot just take
  // the first entry.
  if (with_filler) entry(0x3A400102, 7);
  entry(0x0C150003, type);
  table += "xyz";  // a partial entry is not looked at
  return table;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Only borrows the bytes: the string must outlive the span and whatever still reads through it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Gives each test a directory of its own and removes it afterwards. The process id in the name
// keeps test processes that run at the same time apart.
class MsgFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quelmar-msg-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::vector<StreamEntry>& streams) {
    const std::string path = (dir_ / name).string();
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(testing_support::write_compound(path, streams));
    return path;
  }
  fs::path dir_;
};

// A message with everything the reader takes, written in an order unlike
// the one the reader must give.
std::vector<StreamEntry> full_message() {
  // The subject is stored twice, and the UTF-16 form must win over "nicht diese". The sender also
  // has two addresses, of which the one under 5D01001F is expected. The byte FF in the HTML is
  // there to be repaired, and the last two streams must leave no trace in the message.
  std::vector<StreamEntry> s = {
      {prop("", "0037001F"), utf16le("Angebot für Q3", true)},
      {prop("", "0037001E"), "nicht diese"},
      {prop("", "1000001F"), utf16le("Hallo Team,\r\nanbei das Angebot.")},
      {prop("", "10130102"), "<p>Hallo \xC3\xA4 \xFF</p>"},
      {prop("", "0C1A001F"), utf16le("Anna Absender")},
      {prop("", "0C1F001F"), utf16le("/O=EXCHANGE/CN=ANNA")},
      {prop("", "5D01001F"), utf16le("anna@example.org")},
      {"/__nameid_version1.0/__substg1.0_00020102", std::string(16, '\x01')},
      {"/__properties_version1.0", std::string(32, '\0')},
  };
  // Eleven recipients: 0..8 To, 9 Cc, 10 ("0000000A") To; one Bcc.
  for (int n = 0; n <= 10; ++n) {
    s.push_back({prop(recip(n), "3001001F"), utf16le("Empfaenger " + std::to_string(n))});
    // Odd recipients keep their address under another tag than even ones, so both places must be
    // read.
    s.push_back({prop(recip(n), n % 2 ? "39FE001F" : "3003001F"), utf16le("r" + std::to_string(n) + "@example.org")});
    // Recipients 0 and 10 get no property table at all and must still be listed under To.
    if (n == 9) s.push_back({recip(n) + "/__properties_version1.0", type_table(2, true)});
    if (n > 0 && n < 9) s.push_back({recip(n) + "/__properties_version1.0", type_table(1)});
  }
  s.push_back({prop(recip(11), "3001001F"), utf16le("Blind")});
  s.push_back({recip(11) + "/__properties_version1.0", type_table(3)});
  // Attachments: long name and type; short name only; no name; embedded message.
  s.push_back({prop(attach(0), "3707001F"), utf16le("Angebot Q3.pdf")});
  s.push_back({prop(attach(0), "3704001F"), utf16le("ANGEBO~1.PDF")});
  s.push_back({prop(attach(0), "370E001F"), utf16le("application/pdf")});
  s.push_back({prop(attach(0), "37010102"), "%PDF-1.4"});
  s.push_back({prop(attach(1), "3704001E"), "kurz.txt"});
  // An attachment with no bytes must still be listed, with size 0.
  s.push_back({prop(attach(1), "37010102"), ""});
  // The length is given because the data begins with a zero byte, which would end a plain literal
  // at once.
  s.push_back({prop(attach(2), "37010102"), std::string("\x00\x01\x02", 3)});
  s.push_back({prop(attach(3), "3707001F"), utf16le("Weitergeleitet.msg")});
  // The content of this attachment is a storage and not a stream of bytes. The expected list of
  // attachments leaves it out.
  s.push_back({prop(attach(3) + "/__substg1.0_3701000D", "0037001F"), utf16le("innen")});
  return s;
}

// The upper-case ending .MSG must be recognized too. Unlike a message read from .eml, the result
// carries no raw source, and the Bcc recipient appears nowhere.
TEST_F(MsgFiles, OutlookMessageBecomesMessageObject) {
  const std::string path = write("Angebot.MSG", full_message());
  const auto opened = messagefile::import_opened_file(path);
  ASSERT_TRUE(opened.ok()) << opened.failure();
  const json& got = opened.value();
  EXPECT_EQ(got["kind"], "message");
  EXPECT_EQ(got["name"], "Angebot.MSG");
  const json& message = got["message"];
  EXPECT_FALSE(message.contains("raw"));
  EXPECT_FALSE(message.contains("bcc"));
  EXPECT_EQ(message["subject"], "Angebot für Q3");
  EXPECT_EQ(message["text"], "Hallo Team,\r\nanbei das Angebot.");
  EXPECT_EQ(message["html"], "<p>Hallo ä \xEF\xBF\xBD</p>");
  EXPECT_EQ(message["date"], nullptr);
  EXPECT_EQ(message["from"], json::array({{{"name", "Anna Absender"}, {"email", "anna@example.org"}}}));
  json to = json::array();
  // 9 is missing because it is the Cc recipient. 10 follows 8, as 0000000A sorts after 00000008.
  for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}) {
    to.push_back({{"name", "Empfaenger " + std::to_string(n)}, {"email", "r" + std::to_string(n) + "@example.org"}});
  }
  EXPECT_EQ(message["to"], to);
  EXPECT_EQ(message["cc"], json::array({{{"name", "Empfaenger 9"}, {"email", "r9@example.org"}}}));
  EXPECT_EQ(
      message["attachments"],
      json::array({{{"name", "Angebot Q3.pdf"}, {"type", "application/pdf"}, {"size", 8}, {"base64", "JVBERi0xLjQ="}},
                   {{"name", "kurz.txt"}, {"type", "application/octet-stream"}, {"size", 0}, {"base64", ""}},
                   {{"name", "Anhang"}, {"type", "application/octet-stream"}, {"size", 3}, {"base64", "AAEC"}}}));
}

// Reads the file with a Python script, so that a mistake shared by the writer and the reader under
// test would still show. The script prints one JSON object that maps each stream path to its
// content in base64.
TEST_F(MsgFiles, IndependentReaderSeesTheSameStreams) {
  const auto streams = full_message();
  const std::string path = write("peer.msg", streams);
  const std::string script = std::string(QUELMAR_SOURCE_DIR) + "/tests/messagefile/olefile_dump.py";
  FILE* pipe = ::popen(("/usr/bin/python3 " + script + " '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // pclose waits for the script and returns its exit status. The output is parsed only after
  // success and is shown otherwise.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  const json seen = json::parse(out);
  // Equal counts, together with the lookup of each path below, also rule out extra streams.
  ASSERT_EQ(seen.size(), streams.size());
  for (const auto& entry : streams) {
    SCOPED_TRACE(entry.path);
    ASSERT_TRUE(seen.contains(entry.path));
    EXPECT_EQ(seen[entry.path], util::encode_base64(bytes_of(entry.bytes)));
  }
}

TEST_F(MsgFiles, TextPropertiesPreferUtf16AndRepairDamage) {
  struct Case {
    std::vector<StreamEntry> streams;
    std::optional<std::string> subject;
  };
  // The first text is 10 characters and two zero bytes, and the zeros must go. In the damaged
  // UTF-16 case, 00 D8 is half of a surrogate pair and becomes U+FFFD, 41 00 is A, and the single
  // byte left over is dropped. Its literal is split because a hexadecimal escape would otherwise
  // take in the A and the B. In the narrow case, C3 needs a continuation byte that 28 is not, so
  // only C3 is replaced and the parenthesis stays.
  const Case cases[] = {
      {{{prop("", "0037001E"), std::string("nur schmal\0\0", 12)}}, "nur schmal"},
      {{{prop("", "0037001E"), "schmal"}, {prop("", "0037001F"), utf16le("breit")}}, "breit"},
      {{{prop("", "0037001F"), utf16le("Ende", true)}}, "Ende"},
      {{{prop("", "0037001F"), std::string("\x00\xD8"
                                           "A\x00"
                                           "B",
                                           5)}},
       "\xEF\xBF\xBD"
       "A"},  // lone surrogate, odd byte
      {{{prop("", "0037001E"), "\xC3\x28"}}, "\xEF\xBF\xBD("},
      {{{prop("", "0C1A001F"), utf16le("anderes")}}, std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    const std::string bytes = read_all(write("p" + std::to_string(i++) + ".msg", c.streams));
    const auto file = messagefile::CompoundFile::open(bytes_of(bytes));
    ASSERT_TRUE(file.has_value());
    // The empty storage name stands for the root. No value, as opposed to empty text, means that
    // neither form of the property exists.
    EXPECT_EQ(messagefile::read_msg_property(*file, "", "0037"), c.subject);
  }
}

// The recipient has only a stream that gives neither name nor address, yet it yields an entry with
// empty fields. The sender likewise is one empty entry and not an empty list.
TEST_F(MsgFiles, MessageWithoutPropertiesHasDefaults) {
  const std::string bytes = read_all(write(
      "leer.msg", {{"/__properties_version1.0", std::string(32, '\0')}, {recip(0) + "/__substg1.0_0FFF0102", "x"}}));
  const auto message = messagefile::read_msg(bytes_of(bytes));
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message.value(), (json{{"subject", ""},
                                   {"from", json::array({{{"name", ""}, {"email", ""}}})},
                                   {"to", json::array({{{"name", ""}, {"email", ""}}})},
                                   {"cc", json::array()},
                                   {"date", nullptr},
                                   {"html", nullptr},
                                   {"text", nullptr},
                                   {"attachments", json::array()}}));
}

TEST_F(MsgFiles, NoCompoundFileIsUnreadable) {
  const std::string valid = read_all(write("gut.msg", full_message()));
  std::string wrong_signature = valid;
  wrong_signature[0] = 'X';
  // Keeps the 512-byte header intact and overwrites all that follows, so the signature passes and
  // the failure must come from the content.
  std::string damaged_directory = valid;
  for (std::size_t i = 512; i < damaged_directory.size(); ++i) damaged_directory[i] = '\xFF';
  // 511 bytes are one short of a full header. The cut to 600 bytes leaves the header and 88 bytes
  // after it.
  for (const std::string& bytes : {std::string(), std::string(511, '\0'), std::string(4096, '\0'), wrong_signature,
                                   valid.substr(0, 600), damaged_directory}) {
    const auto message = messagefile::read_msg(bytes_of(bytes));
    ASSERT_FALSE(message.ok());
    EXPECT_EQ(message.failure(), "unreadable");
  }
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the import reads them.
  std::ofstream(dir_ / "kaputt.msg", std::ios::binary) << "kein Verbunddokument";
  const auto opened = messagefile::import_opened_file((dir_ / "kaputt.msg").string());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.failure(), "unreadable");
}

}  // namespace
