/*
 * Runs the hand-off of a message, from payload file to compose request, on real files in a
 * temporary tree. A fixture test writes a payload, passes its path and the temporary root to
 * handoff::mapi_request, and compares the JSON that comes back, a compose request or a file_error.
 * Several tests also check the disk afterwards, since an accepted payload takes its writer's
 * subfolder with it while a refused one leaves everything in place. The last test checks the path
 * comparison by itself on system folders.
 */
#include "handoff/mapi.hpp"

#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each inner brace is a pair that starts with a text, so the list becomes a JSON object and not an
// array.
json refused() { return {{"kind", "file_error"}, {"reason", "refused"}}; }

// A private temporary folder with the hand-off folder in it, as a writer
// program would make it.
class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = fs::temp_directory_path() / ("quelmar-mapi-" + std::to_string(::getpid()));
    fs::create_directories(temp_);
    folder_ = temp_ / "quelmar-mail-mapi";
    fs::create_directory(folder_);
    // Set explicitly because the mode of a new folder depends on the umask, and a hand-off folder
    // that everyone can write to is refused.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    writer_ = folder_ / "auftrag-1";
    fs::create_directory(writer_);
  }
  void TearDown() override { fs::remove_all(temp_); }

  static std::string write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Gives a file of the wanted size without writing its bytes: resize_file needs an existing file,
  // hence the empty one first, and the added part reads as zeros.
  static void sized(const fs::path& path, off_t size) {
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
  }
  // The second argument is the parent of the hand-off folder, not the folder itself; the tested
  // code finds "quelmar-mail-mapi" below it.
  json request(const fs::path& payload) { return handoff::mapi_request(payload.string(), temp_.string()); }

  fs::path temp_, folder_, writer_;
};

TEST_F(Handoff, PayloadAndAttachmentsBecomeComposeRequestAndWriterFolderGoes) {
  write(writer_ / "a.txt", "Hallo");
  // The length is given because a plain literal would end at its leading zero byte. The two bytes
  // 00 FF come back as "AP8=".
  write(writer_ / "b.bin", std::string("\x00\xff", 2));
  const auto payload =
      write(writer_ / "nachricht.json",
            json{{"to", "anna@example.org"},  // a single text is passed on as it is
                 {"cc", json::array({"c@d.de"})},
                 {"subject", std::string(600, 's')},
                 {"body", 42},  // another type counts as missing
                 {"extra", true},
                 {"attachments", json::array({{{"path", (writer_ / "a.txt").string()}, {"name", "Brief.txt"}},
                                              {{"path", (writer_ / "b.bin").string()}}})}}
                .dump());
  const json got = request(payload);
  // The subject keeps all 600 characters, "extra" is gone, the absent "bcc" becomes an empty list,
  // and the attachment without a name is called "Anhang".
  EXPECT_EQ(got, (json{{"kind", "compose"},
                       {"to", "anna@example.org"},
                       {"cc", json::array({"c@d.de"})},
                       {"bcc", json::array()},
                       {"subject", std::string(600, 's')},
                       {"body", ""},
                       {"attachments", json::array({{{"name", "Brief.txt"}, {"base64", "SGFsbG8="}},
                                                    {{"name", "Anhang"}, {"base64", "AP8="}}})}}));
  EXPECT_FALSE(fs::exists(writer_));
  EXPECT_TRUE(fs::exists(folder_));
}

TEST_F(Handoff, PayloadDirectlyInTheFolderKeepsTheFolder) {
  const auto payload = write(folder_ / "p.json", R"({"to":["a@b.de"]})");
  const json got = request(payload);
  EXPECT_EQ(got["to"], json::array({"a@b.de"}));
  EXPECT_EQ(got["attachments"], json::array());
  // Here the payload's parent is the hand-off folder, so removing it as in the test above would
  // also take the subfolders of other writers.
  EXPECT_TRUE(fs::exists(folder_ / "p.json"));
  EXPECT_TRUE(fs::exists(writer_));
}

TEST_F(Handoff, PathsOutsideTheFolderOrThroughLinksAreRefused) {
  const auto outside = write(temp_ / "draussen.json", "{}");
  fs::create_symlink(outside, writer_ / "link.json");
  // The target is written on the next line, so the link leads to a real file inside the folder and
  // only its being a link can cause the refusal.
  fs::create_symlink(writer_ / "echt.json", writer_ / "innen.json");
  write(writer_ / "echt.json", "{}");
  // Shares its first characters with the hand-off folder, so comparing paths as plain text would
  // let it through.
  fs::create_directory(temp_ / "quelmar-mail-mapi-2");
  const auto sibling = write(temp_ / "quelmar-mail-mapi-2" / "p.json", "{}");

  EXPECT_EQ(request(writer_ / "fehlt.json"), refused());  // not a read error
  EXPECT_EQ(request(outside), refused());
  EXPECT_EQ(request(writer_ / "link.json"), refused());   // symlink pointing elsewhere
  EXPECT_EQ(request(writer_ / "innen.json"), refused());  // no symlink is followed at all
  EXPECT_EQ(request(sibling), refused());                 // a name that merely begins alike
  // Two steps up from the writer's folder is the temporary root, where draussen.json does exist.
  EXPECT_EQ(request(writer_ / ".." / ".." / "draussen.json"), refused());

  // An attachment outside the folder ends the hand-off; nothing is removed.
  const auto payload = write(writer_ / "p.json", json{{"attachments", json::array({{{"path", outside}}})}}.dump());
  EXPECT_EQ(request(payload), refused());
  // An attachment entry without "path" refuses the whole payload; it is not skipped.
  const auto pathless = write(writer_ / "q.json", R"({"attachments":[{"name":"x"}]})");
  EXPECT_EQ(request(pathless), refused());
  EXPECT_TRUE(fs::exists(writer_ / "p.json"));
}

TEST_F(Handoff, FilesAndFoldersOfOtherUsersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const auto foreign = write(writer_ / "fremd.json", "{}");
  // Root can still read the file after this, so the refusal below comes from its owner and not
  // from a failed read.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(request(foreign), refused());

  const auto payload = write(writer_ / "p.json", R"({"attachments":[{"path":")" + foreign + R"("}]})");
  EXPECT_EQ(request(payload), refused());

  ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(request(writer_ / "p.json"), refused());
}

TEST_F(Handoff, FolderWritableByEveryoneIsRefused) {
  const auto payload = write(writer_ / "p.json", "{}");
  // The owner stays the same; only the mode differs from the set-up.
  fs::permissions(folder_, fs::perms::all, fs::perm_options::replace);
  EXPECT_EQ(request(payload), refused());
}

TEST_F(Handoff, UnreadablePayloadsGiveTheirReason) {
  const auto broken = write(writer_ / "p.json", "{\"to\": [");
  const json got = request(broken);
  EXPECT_EQ(got["kind"], "file_error");
  // Only a part of the reason is compared, as the rest is the JSON parser's own wording.
  EXPECT_NE(got["reason"].get<std::string>().find("parse error"), std::string::npos) << got;
  fs::create_directory(writer_ / "ordner.json");
  EXPECT_EQ(request(writer_ / "ordner.json"), refused());  // no regular file
  // Not an object: no members at all.
  const json array_payload = request(write(writer_ / "a.json", "[1,2]"));
  EXPECT_EQ(array_payload["to"], json::array());
  EXPECT_EQ(array_payload["subject"], "");
}

TEST_F(Handoff, AttachmentsMayTogetherHoldExactly150MiB) {
  sized(writer_ / "gross", 100 * 1024 * 1024);
  sized(writer_ / "mittel", 50 * 1024 * 1024);
  write(writer_ / "eins", "x");
  // The file name on disk serves as the attachment name too.
  const auto entry = [&](const char* name) { return json{{"path", (writer_ / name).string()}, {"name", name}}; };
  // One byte over: the last file is refused by its size before it is read.
  const auto over =
      write(writer_ / "zu-viel.json", json{{"attachments", {entry("eins"), entry("mittel"), entry("gross")}}}.dump());
  // In listed order the sizes are 1 byte, 50 MiB and 100 MiB. The first two fit, and the third
  // brings the sum to 150 MiB plus one byte.
  EXPECT_EQ(request(over), (json{{"kind", "file_error"}, {"reason", "too_large"}}));
  // The second half of the test uses the same files again, so the refusal must have left them.
  EXPECT_TRUE(fs::exists(writer_));

  const auto fits = write(writer_ / "passt.json", json{{"attachments", {entry("gross"), entry("mittel")}}}.dump());
  const json got = request(fits);
  ASSERT_EQ(got["kind"], "compose");
  ASSERT_EQ(got["attachments"].size(), 2u);
  // 50 MiB are 52,428,800 bytes: 17,476,266 groups of three, each giving four characters, and two
  // bytes left over that fill one padded group, 69,905,068 characters in all. get_ref avoids
  // copying that text.
  EXPECT_EQ(got["attachments"][1]["base64"].get_ref<const std::string&>().size(), 50u * 1024 * 1024 / 3 * 4 + 4);
  EXPECT_FALSE(fs::exists(writer_));
}

TEST(PathWithin, ComparesWholeComponentsOfResolvedPaths) {
  EXPECT_TRUE(handoff::path_within("/usr/bin", "/usr"));
  // A folder counts as within itself, and a slash at the end makes no difference.
  EXPECT_TRUE(handoff::path_within("/usr", "/usr/"));
  EXPECT_TRUE(handoff::path_within("/usr/bin/../lib", "/usr"));
  EXPECT_FALSE(handoff::path_within("/usr", "/usr/bin"));
  EXPECT_FALSE(handoff::path_within("/usrx", "/usr"));
  // A path that does not exist cannot be resolved, so it is within nothing, although its text
  // begins with "/usr".
  EXPECT_FALSE(handoff::path_within("/usr/gibt-es-nicht", "/usr"));
  EXPECT_FALSE(handoff::path_within("", "/"));
}

}  // namespace
