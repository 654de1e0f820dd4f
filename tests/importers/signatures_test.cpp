// Signature files: decoding, the body cut, pictures inlined only from the
// signature's own folder, and the folder read in name order. Every file is
// written by the test into a temporary folder.
#include "importers/signatures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <span>

#include "tests/importers/files.hpp"
#include "tests/support/store_fixture.hpp"
#include "util/base64.hpp"

namespace {

namespace fs = std::filesystem;

using importers_test::write_file;

std::string data_address(const char* type, const std::string& bytes) {
  // The bytes are passed with their length, so the "\x89" of the picture and any zero byte would
  // be encoded unchanged.
  return std::string("data:") + type + ";base64," +
         util::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The order of the attempts matters. The bytes C3 A4 are also legal windows-1252 and would read as
// two characters, so UTF-8 has to be tried first; a lone FC is invalid UTF-8 and sends the whole
// text to windows-1252. Once a mark has named the encoding there is no such fallback, and damage
// becomes U+FFFD.
TEST(SignatureBytes, DecodedByMarkThenUtf8ThenWindows1252) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The UTF-16 rows give their length explicitly, since a plain literal would end at its first
  // zero byte. In the first of them the units D83C and DF00 form one surrogate pair, U+1F300,
  // which is F0 9F 8C 80 in UTF-8. Some literals are split because a hex escape would otherwise
  // swallow a following "a" or "e" as a further digit.
  const Case cases[] = {
      {"UTF-8 mark removed",
       "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
       "e",
       "Grüße"},
      {"UTF-8 mark, damaged byte",
       "\xEF\xBB\xBF"
       "a\xFF",
       "a\xEF\xBF\xBD"},
      {"UTF-16LE",
       std::string("\xFF\xFE"
                   "G\0\xFC\0\x3C\xD8\x00\xDF",
                   10),
       "Gü\xF0\x9F\x8C\x80"},
      {"UTF-16LE, lone surrogate",
       std::string("\xFF\xFE"
                   "a\0\x00\xD8",
                   6),
       "a\xEF\xBF\xBD"},
      {"UTF-16BE", std::string("\xFE\xFF\0G\0\xFC", 6), "Gü"},
      {"valid UTF-8 without mark", "\xC3\xA4rger", "ärger"},
      {"windows-1252 umlauts and euro", "M\xFCller \x80 \xE4\xF6\xDF", "Müller € äöß"},
      {"the five open bytes of windows-1252", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"quotes of windows-1252", "\x93zitiert\x94", "\xE2\x80\x9Czitiert\xE2\x80\x9D"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(importers::decode_signature_bytes(c.bytes), c.text);
  }
}

TEST(SignatureBody, CutBetweenBodyTags) {
  struct Case {
    const char* html;
    const char* body;
  };
  // An empty body gives an empty text, as the last row shows, whereas tags that enclose no usable
  // range give back the whole input. In "</body><body>" the content would start at 13 but end at
  // 0, so nothing is cut.
  const Case cases[] = {
      {"<html><BODY lang=de>\n  Gruss <b>A</b>\n</Body></html>", "Gruss <b>A</b>"},
      {"<p>nur ein Absatz</p>", "<p>nur ein Absatz</p>"},
      {"<body>a</body>b</body>", "a</body>b"},              // the last closing tag
      {"<body", "<body"},                                   // no ">" after it
      {"x<body>", "x<body>"},                               // start at the end: whole text
      {"</body><body>", "</body><body>"},                   // start after the end: whole text
      {"<body>\xC2\xA0 Text \xE2\x80\x83</body>", "Text"},  // Unicode white space trimmed
      {"<body> </body>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(importers::signature_body(c.html), c.body);
  }
}

class SignatureFolder : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::make_temp_dir("quelmar-signatures"); }
  // Removing the tree deletes a symbolic link itself and does not follow it. This also runs when
  // an ASSERT ends the test early.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SignatureFolder, PicturesInlinedOnlyFromInsideTheFolder) {
  // The signature folder is one level below the temporary folder, which leaves room for files that
  // lie outside it yet are still cleaned up.
  const fs::path folder = dir_ / "Signatures";
  const std::string png = "\x89PNG-Bild";
  // Exactly the permitted size, so "gross.jpg" must be inlined and the file with one byte more
  // must not.
  const std::string largest(importers::max_inline_picture, 'j');
  write_file(folder / "Anna-Dateien" / "logo.png", png);
  write_file(folder / "Anna-Dateien" / "mein bild.GIF", "GIF89a");
  write_file(folder / "Anna-Dateien" / "gross.jpg", largest);
  write_file(folder / "Anna-Dateien" / "zu gross.png", largest + "x");
  write_file(dir_ / "geheim.key", "SCHLUESSEL");
  // This file makes "Anna-Dateien/../x.png" name an existing picture inside the folder. The row
  // still expects no change, so a path with ".." is refused even where it would not lead out.
  write_file(folder / "x.png", "daneben");
  // The link has a picture's ending and an innocent path; only resolving it shows that its target
  // is outside.
  fs::create_symlink(dir_ / "geheim.key", folder / "Anna-Dateien" / "link.png");
  fs::create_directories(folder / "Anna-Dateien" / "ordner.png");

  const std::string absolute = (dir_ / "geheim.key").string();
  struct Case {
    std::string value;
    std::string inlined;  // empty: unchanged
  };
  // The accepted rows also show that percent escapes are decoded, a backslash separates folders,
  // and the ending is matched without regard to case, with "jpg" becoming image/jpeg.
  const Case cases[] = {
      {"Anna-Dateien/logo.png", data_address("image/png", png)},
      {"Anna-Dateien/mein%20bild.GIF", data_address("image/gif", "GIF89a")},
      {"Anna-Dateien\\logo.png", data_address("image/png", png)},
      {"Anna-Dateien/gross.jpg", data_address("image/jpeg", largest)},
      {"Anna-Dateien/zu%20gross.png", ""},
      {"../x.png", ""},
      {"Anna-Dateien/../x.png", ""},
      {absolute, ""},
      {"Anna-Dateien/link.png", ""},  // a link out of the folder
      {"Anna-Dateien/ordner.png", ""},
      {"Anna-Dateien/fehlt.png", ""},
      {"http://example.org/logo.png", ""},
      {"data:image/png;base64,AAAA", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string html = "<img src=\"" + c.value + "\" alt=\"x\">";
    const std::string expected = c.inlined.empty() ? html : "<img src=\"" + c.inlined + "\" alt=\"x\">";
    EXPECT_EQ(importers::inline_pictures(html, folder), expected);
  }
  // The marker is case-sensitive, and a value without its closing quote ends
  // the walk with the rest unchanged.
  const std::string upper = "<img SRC=\"Anna-Dateien/logo.png\">";
  EXPECT_EQ(importers::inline_pictures(upper, folder), upper);
  const std::string open = "<img src=\"Anna-Dateien/logo.png\"><img src=\"Anna-Dateien/logo.png";
  // The complete first picture is still replaced, although the second one is left open.
  EXPECT_EQ(importers::inline_pictures(open, folder),
            "<img src=\"" + data_address("image/png", png) + "\"><img src=\"Anna-Dateien/logo.png");
}

TEST_F(SignatureFolder, HtmFilesInNameOrder) {
  const fs::path folder = dir_ / "Signatures";
  write_file(folder / "beta.htm", "<body>B</body>");
  // The literal's last written zero is the high byte of ">", so only the terminator the compiler
  // appends is subtracted from the size.
  const char utf16[] = "\xFF\xFE<\0b\0o\0d\0y\0>\0A\0<\0/\0b\0o\0d\0y\0>\0";
  write_file(folder / "Alpha.HTM", std::string_view(utf16, sizeof utf16 - 1));
  // The lone FC makes this file windows-1252, so reading the folder has to decode each file by
  // itself.
  write_file(folder / "alpha.htm", "<body>M\xFC</body>");
  write_file(folder / "text.txt", "nein");
  write_file(folder / "seite.html", "nein");
  write_file(folder / "rich.rtf", "nein");
  write_file(folder / ".htm", "kein Stamm");
  fs::create_directories(folder / "ordner.htm");

  std::vector<nlohmann::json> signatures = importers::import_signature_files(folder);
  // Three files remain: "Alpha.HTM", "alpha.htm" and "beta.htm". The ending must be exactly ".htm"
  // in either case, with a name before it, on a regular file. The count needs a file system that
  // tells "Alpha.HTM" from "alpha.htm".
  ASSERT_EQ(signatures.size(), 3u);
  // The sort keeps the folder's order among names equal after lower-casing.
  std::vector<std::string> listed;
  // Directory order is unspecified, so the order as read is noted before sorting; it decides which
  // of the two equal names is expected first.
  for (const auto& s : signatures) listed.push_back(s["name"]);
  importers::sort_signatures(signatures);
  std::vector<std::string> names;
  for (const auto& s : signatures) names.push_back(s["name"]);
  const auto alpha_first =
      std::find(listed.begin(), listed.end(), "Alpha") < std::find(listed.begin(), listed.end(), "alpha");
  EXPECT_EQ(names, alpha_first ? std::vector<std::string>({"Alpha", "alpha", "beta"})
                               : std::vector<std::string>({"alpha", "Alpha", "beta"}));
  // Keyed by name, the contents can be checked independently of the order. "Alpha" went through
  // UTF-16 decoding before its body was cut.
  std::map<std::string, std::string> html;
  for (const auto& s : signatures) html[s["name"]] = s["html"];
  EXPECT_EQ(html, (std::map<std::string, std::string>{{"Alpha", "A"}, {"alpha", "Mü"}, {"beta", "B"}}));
  EXPECT_TRUE(importers::import_signature_files(dir_ / "fehlt").empty());
}

TEST(SignatureOrder, UnicodeLowerCasingThenStable) {
  std::vector<nlohmann::json> signatures;
  // Two pairs become equal once lower-cased, "Alpha" with "alpha" and "ÄRGER" with "ärger". Each
  // must keep its input order, which an unstable sort would not guarantee.
  for (const char* name : {"beta", "Alpha", "ÄRGER", "alpha", "ärger", "Zeta"}) {
    signatures.push_back({{"html", ""}, {"name", name}});
  }
  importers::sort_signatures(signatures);
  std::vector<std::string> names;
  for (const auto& s : signatures) names.push_back(s["name"]);
  // "ä" (U+00E4) sorts after every ASCII letter.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "Zeta", "ÄRGER", "ärger"}));
}

}  // namespace
