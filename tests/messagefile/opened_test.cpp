/*
 * Checks import_opened_file on real files that each test writes into a temporary directory. The
 * ending of the file name decides the result: .eml is parsed into a message object, .ics and .vcf
 * are passed on as text, and other names are refused as "unknown". Failures of the file system and
 * the size limit come back as reason strings as well. The directory is made before each test and
 * removed after it, so no test sees the files of another.
 */
#include "messagefile/opened.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class OpenedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quelmar-opened-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of its statement, so the content is complete when the
  // path is returned.
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  json message_of(const std::string& eml) {
    const auto opened = messagefile::import_opened_file(write("m.eml", eml));
    EXPECT_TRUE(opened.ok()) << opened.failure();
    // EXPECT_TRUE reports a failure but goes on, so the value may only be taken after another test
    // of ok().
    return opened.ok() ? opened.value()["message"] : json();
  }
  fs::path dir_;
};

// Puts the special cases into one message: a group in From, encoded words, a body in two forms and
// three attachments. The PDF part has neither a disposition nor a name, and the last part has no
// content type. The literal is split after \x9F because the e that follows would count as another
// hexadecimal digit.
constexpr const char* full_eml =
    "From: Team: Anna <anna@example.org>, \"Bernd B.\" <bernd@example.org>;\r\n"
    "To: =?UTF-8?Q?J=C3=BCrgen?= <juergen@example.org>\r\n"
    "Cc: carla@example.org\r\n"
    "Bcc: geheim@example.org\r\n"
    "Subject: =?UTF-8?B?R3LDvMOfZQ==?= aus Berlin\r\n"
    "Date: Tue, 1 Jul 2025 09:05:03 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: multipart/alternative; boundary=\"b2\"\r\n"
    "\r\n"
    "--b2\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Gr=FC=DFe\r\n"
    "--b2\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Gr\xC3\xBC\xC3\x9F"
    "e</p>\r\n"
    "--b2--\r\n"
    "--b1\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0=\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream; name=\"daten.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"bericht.bin\"\r\n"
    "\r\n"
    "abc\r\n"
    "--b1\r\n"
    "Content-Disposition: attachment\r\n"
    "\r\n"
    "ohne Typ\r\n"
    "--b1--\r\n";

TEST_F(OpenedFiles, InternetMessageBecomesMessageObject) {
  const auto opened = messagefile::import_opened_file(write("Brief.eml", full_eml));
  ASSERT_TRUE(opened.ok()) << opened.failure();
  EXPECT_EQ(opened.value()["kind"], "message");
  EXPECT_EQ(opened.value()["name"], "Brief.eml");
  const json& message = opened.value()["message"];
  EXPECT_EQ(message["subject"], "Grüße aus Berlin");
  // A group's members are listed in its place.
  EXPECT_EQ(message["from"], json::array({{{"name", "Anna"}, {"email", "anna@example.org"}},
                                          {{"name", "Bernd B."}, {"email", "bernd@example.org"}}}));
  EXPECT_EQ(message["to"], json::array({{{"name", "Jürgen"}, {"email", "juergen@example.org"}}}));
  EXPECT_EQ(message["cc"], json::array({{{"name", ""}, {"email", "carla@example.org"}}}));
  EXPECT_FALSE(message.contains("bcc"));
  EXPECT_EQ(message["date"], "2025-07-01T09:05:03Z");
  EXPECT_EQ(message["text"], "Grüße");  // converted from ISO-8859-1
  EXPECT_EQ(message["html"], "<p>Grüße</p>");
  // A part without a file name is called "Anhang", and filename in the disposition wins over name
  // in the content type. The line break before a boundary belongs to the boundary, so "abc" has
  // size 3 and "ohne Typ" size 8.
  EXPECT_EQ(message["attachments"],
            json::array(
                {{{"name", "Anhang"}, {"type", "application/pdf"}, {"size", 5}, {"base64", "JVBERi0="}},
                 {{"name", "bericht.bin"}, {"type", "application/octet-stream"}, {"size", 3}, {"base64", "YWJj"}},
                 {{"name", "Anhang"}, {"type", "application/octet-stream"}, {"size", 8}, {"base64", "b2huZSBUeXA="}}}));
  std::ifstream in(dir_ / "Brief.eml", std::ios::binary);
  // Base64 gives 4 characters for every 3 bytes begun, so 10 bytes would give (10 + 2) / 3 * 4 =
  // 16. This compares the length of the raw source, not its content.
  EXPECT_EQ(message["raw"].get<std::string>().size(), (std::string(full_eml).size() + 2) / 3 * 4);
}

// Covers what is filled in when a message has only one form of body, or none. Missing header
// fields give null for the date, an empty string for the subject and an empty list for the sender.
TEST_F(OpenedFiles, DatesAndSingleFormBodies) {
  const json undated = message_of("Subject: x\r\n\r\nZeile <eins>\r\nZeile zwei\r\n");
  EXPECT_EQ(undated["date"], nullptr);
  EXPECT_EQ(undated["text"], "Zeile <eins>\r\nZeile zwei\r\n");
  // Made from the plain text: markup characters are escaped and each line end becomes a br tag
  // with a line feed.
  EXPECT_EQ(undated["html"], "<html><body>Zeile &lt;eins&gt;<br>\nZeile zwei<br>\n</body></html>");
  EXPECT_EQ(undated["from"], json::array());
  EXPECT_EQ(undated["attachments"], json::array());

  const json offset = message_of("Date: Mon, 2 Jun 2025 23:30:00 -0230\r\n\r\nx");
  // The offset is kept as written and not converted to UTC.
  EXPECT_EQ(offset["date"], "2025-06-02T23:30:00-02:30");
  EXPECT_EQ(offset["subject"], "");

  const json html_only = message_of(
      "Content-Type: text/html\r\n\r\n<html><head><title>T</title></head><body><p>Eins &amp; "
      "zwei</p>drei<br>vier</body></html>");
  // The title is not part of the text. The paragraph puts a line break before and after itself,
  // which is why the text begins with one.
  EXPECT_EQ(html_only["text"], "\nEins & zwei\ndrei\nvier");
  EXPECT_EQ(html_only["html"],
            "<html><head><title>T</title></head><body><p>Eins &amp; zwei</p>drei<br>vier</body></html>");

  // The whole message is one image without a disposition. It becomes an attachment named by its
  // content type and leaves both body forms null; the four characters iVBO decode to 3 bytes.
  const json attachment_only =
      message_of("Content-Type: image/png; name=bild.png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBO\r\n");
  EXPECT_EQ(attachment_only["text"], nullptr);
  EXPECT_EQ(attachment_only["html"], nullptr);
  EXPECT_EQ(attachment_only["attachments"],
            json::array({{{"name", "bild.png"}, {"type", "image/png"}, {"size", 3}, {"base64", "iVBO"}}}));
}

// Only the kind, the name and the text are returned; the calendar here is not even complete. The
// upper-case ending .ICS is recognized, and the name keeps its case.
TEST_F(OpenedFiles, CalendarAndContactFilesArePassedOnAsText) {
  const auto calendar = messagefile::import_opened_file(write("TERMIN.ICS", "BEGIN:VCALENDAR\r\n"));
  ASSERT_TRUE(calendar.ok());
  EXPECT_EQ(calendar.value(), (json{{"kind", "calendar"}, {"name", "TERMIN.ICS"}, {"text", "BEGIN:VCALENDAR\r\n"}}));
  // No character-set conversion: bytes that are no UTF-8 become U+FFFD.
  const auto contacts = messagefile::import_opened_file(write("karte.vcf", "FN:J\xFCrgen\r\n"));
  ASSERT_TRUE(contacts.ok());
  EXPECT_EQ(contacts.value(),
            (json{{"kind", "contacts"}, {"name", "karte.vcf"}, {"text", "FN:J\xEF\xBF\xBDrgen\r\n"}}));
  // A name of exactly four bytes is decided by its suffix.
  const auto bare = messagefile::import_opened_file(write(".eml", "Subject: kurz\r\n\r\n"));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare.value()["message"]["subject"], "kurz");
}

TEST_F(OpenedFiles, FailuresGiveTheirReasons) {
  struct Case {
    std::string path;
    std::string reason;
  };
  // A directory with a message name, so that the reason must come from the attempt to read it and
  // not from the ending.
  fs::create_directory(dir_ / "ordner.eml");
  write("eml", "x");
  write("notiz.txt", "x");
  // The first two reasons are the system's own error texts. The file eml has the letters of the
  // ending but no dot, so it is unknown.
  const Case cases[] = {
      {(dir_ / "fehlt.eml").string(), "No such file or directory"},
      {(dir_ / "ordner.eml").string(), "Is a directory"},
      {(dir_ / "eml").string(), "unknown"},
      {(dir_ / "notiz.txt").string(), "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto opened = messagefile::import_opened_file(c.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.failure(), c.reason);
  }
}

TEST_F(OpenedFiles, SizeLimitIsTestedBeforeReading) {
  // Makes an empty file and then sets its length, so no content of that size has to be held in
  // memory or written out.
  const auto sized = [&](const char* name, std::uintmax_t size) {
    std::ofstream(dir_ / name, std::ios::binary).close();
    fs::resize_file(dir_ / name, size);
    return (dir_ / name).string();
  };
  // At the limit the file is read (and then refused for its name).
  const auto at_limit = messagefile::import_opened_file(sized("gross.bin", messagefile::max_opened_file_size));
  EXPECT_EQ(at_limit.failure(), "unknown");
  const std::string over = sized("zu-gross.eml", messagefile::max_opened_file_size + 1);
  // Without any permission, an ordinary user could not read the file, and the import would give
  // another reason. Getting "too_large" shows that the size was tested first.
  ASSERT_EQ(::chmod(over.c_str(), 0), 0);
  const auto too_large = messagefile::import_opened_file(over);
  EXPECT_EQ(too_large.failure(), "too_large");
}

// Opening a pipe for reading normally waits for a writer, so a plain open would hang here.
TEST_F(OpenedFiles, PipeUnderAMessageNameDoesNotBlock) {
  const auto pipe = (dir_ / "rohr.eml").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // No writer: the read ends at once instead of waiting for one.
  (void)messagefile::import_opened_file(pipe);
  // Getting this far is the whole check; what the import returns for a pipe is left open.
  SUCCEED();
}

}  // namespace
