#include "downloads/file_name.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string proposed;
  std::string saved;
};

TEST(SafeFileName, NameSteps) {
  const std::vector<NameCase> cases = {
      {"Rechnung:März?.pdf", "Rechnung_März_.pdf"},
      {"  .hidden.txt.", "hidden.txt"},
      {"NUL", "Anhang-NUL"},
      {"aux.log", "Anhang-aux.log"},
      {"com1.txt", "Anhang-com1.txt"},
      {"LPT9", "Anhang-LPT9"},
      {"COM10.txt", "COM10.txt"},
      {"con.txt", "Anhang-con.txt"},
      {" . . ", "Anhang-"},
      {"", "Anhang-"},
      {"x\\y.txt", "y.txt"},
      {"/home/ich/Downloads/bericht.pdf", "bericht.pdf"},
      {"a/b\\c/d.txt", "d.txt"},
      {"ordner/", "ordner"},
      {"..", "Anhang-"},
      {"a<b>c\"d|e*f", "a_b_c_d_e_f"},
      {std::string("zeile\nzwei\x7f.txt"), "zeile_zwei_.txt"},
      {"steuer\u0085zeichen\u009f.txt", "steuer_zeichen_.txt"},
      {"\u00a0\u2003Brief.txt\u3000", "Brief.txt"},
      {std::string("kaputt\xff.txt"), "kaputt\uFFFD.txt"},
      {"Über große Dinge.pdf", "Über große Dinge.pdf"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(downloads::safe_file_name(c.proposed), c.saved) << c.proposed;
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Names past what a file system takes are cut before the extension at a
// character's end, leaving room for a number and the web view's suffix of an
// unfinished download.
TEST(SafeFileName, LongNamesAreShortenedToFitWithANumber) {
  const std::vector<NameCase> cases = {
      {repeated("a", 233) + ".pdf", repeated("a", 233) + ".pdf"},
      {repeated("a", 234) + ".pdf", repeated("a", 233) + ".pdf"},
      {repeated("a", 300) + ".pdf", repeated("a", 233) + ".pdf"},
      // Two-byte and three-byte characters are never split.
      {repeated("ä", 150) + ".pdf", repeated("ä", 116) + ".pdf"},
      {repeated("€", 100) + ".txt", repeated("€", 77) + ".txt"},
      // Dots and blanks at the cut go, as at the name's ends.
      {repeated("a", 230) + " . . . . . . . . . . .docx", repeated("a", 230) + ".docx"},
      // A long extension is cut with the rest; no extension is cut alike.
      {"a." + repeated("b", 300), "a." + repeated("b", 235)},
      {repeated("c", 400), repeated("c", 237)},
      {"con." + repeated("d", 300), "Anhang-con." + repeated("d", 226)},
  };
  for (const NameCase& c : cases) {
    const std::string saved = downloads::safe_file_name(c.proposed);
    EXPECT_EQ(saved, c.saved) << c.proposed;
    EXPECT_LE(downloads::numbered_name(saved, 9999).size() + std::string(".wkdownload").size(), 255u) << c.proposed;
  }
}

TEST(NumberedName, SplitsAtTheLastDot) {
  EXPECT_EQ(downloads::numbered_name("report.pdf", 2), "report (2).pdf");
  EXPECT_EQ(downloads::numbered_name("archiv.tar.gz", 3), "archiv.tar (3).gz");
  EXPECT_EQ(downloads::numbered_name("README", 9999), "README (9999)");
  EXPECT_EQ(downloads::numbered_name(".profil", 2), ".profil (2)");
}

class FreePath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "downloads-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "alt"; }
  fs::path folder_;
};

TEST_F(FreePath, ThreeSavesOfOneName) {
  for (const char* expected : {"a.txt", "a (2).txt", "a (3).txt"}) {
    const auto path = downloads::reserve_path(folder_, "a.txt");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folder_ / expected);
    touch(path->filename().string());
  }
}

// A shortened long name is saved, and saved again under a number, in a
// real folder.
TEST_F(FreePath, ALongNameIsSavedTwice) {
  const std::string name = downloads::safe_file_name(repeated("Ü", 200) + ".pdf");
  for (const bool numbered : {false, true}) {
    const auto path = downloads::reserve_path(folder_, name);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename().string() != name, numbered);
    // Written as the web view does: under a suffix until complete, then renamed.
    const fs::path unfinished = path->string() + ".wkdownload";
    std::ofstream out(unfinished);
    out << "neu";
    out.close();
    EXPECT_TRUE(out) << unfinished.filename();
    std::error_code error;
    fs::rename(unfinished, *path, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(fs::exists(*path));
  }
}

// A reserved name is taken at once, before anything is written to it, and
// its file stays empty and untouched for the download.
TEST_F(FreePath, AReservedNameIsTakenBeforeTheDownloadWrites) {
  const auto first = downloads::reserve_path(folder_, "b.pdf");
  const auto second = downloads::reserve_path(folder_, "b.pdf");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, folder_ / "b.pdf");
  EXPECT_EQ(*second, folder_ / "b (2).pdf");
  EXPECT_EQ(fs::file_size(*first), 0u);
  EXPECT_EQ(fs::file_size(*second), 0u);
}

// Downloads of one name that start at the same moment each get their own
// path: sixteen threads released together, ten times.
TEST_F(FreePath, DownloadsAtTheSameMomentGetTheirOwnNames) {
  constexpr int threads = 16;
  for (int round = 0; round < 10; ++round) {
    const fs::path folder = folder_ / std::to_string(round);
    fs::create_directory(folder);
    std::vector<std::optional<fs::path>> paths(threads);
    std::atomic<int> waiting{threads};
    std::vector<std::thread> started;
    for (int i = 0; i < threads; ++i) {
      started.emplace_back([&, i] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        paths[i] = downloads::reserve_path(folder, "gleich.txt");
      });
    }
    for (std::thread& thread : started) thread.join();
    std::set<fs::path> distinct;
    for (const auto& path : paths) {
      ASSERT_TRUE(path);
      distinct.insert(*path);
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads));
    EXPECT_TRUE(distinct.contains(folder / "gleich.txt"));
    EXPECT_TRUE(distinct.contains(folder / "gleich (16).txt"));
  }
}

// A folder that takes no new file gives no name rather than trying 9999.
TEST_F(FreePath, AFolderThatTakesNoFileGivesNone) {
  EXPECT_FALSE(downloads::reserve_path(folder_ / "fehlt", "a.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "fehlt"));
}

TEST_F(FreePath, DanglingLinkCountsAsTaken) {
  fs::create_symlink(folder_ / "nirgends", folder_ / "x.pdf");
  EXPECT_EQ(downloads::reserve_path(folder_, "x.pdf"), folder_ / "x (2).pdf");
}

// With every alternative taken the download is refused rather than written
// over the existing file.
TEST_F(FreePath, AllNamesTakenRefuses) {
  touch("voll.txt");
  for (unsigned n = 2; n <= 9999; ++n) touch(downloads::numbered_name("voll.txt", n));
  EXPECT_FALSE(downloads::reserve_path(folder_, "voll.txt"));
  std::ifstream kept(folder_ / "voll.txt");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "alt");
}

}  // namespace

// The desktop's download folder when it names one, else "Downloads" in the
// home folder; either is made when missing, and a file in its place refuses.
TEST_F(FreePath, DownloadFolderFallsBackToDownloadsInTheHomeFolder) {
  const fs::path own = folder_ / "Eigene Downloads";
  EXPECT_EQ(downloads::download_folder_of(own.c_str(), folder_ / "home"), own);
  EXPECT_TRUE(fs::is_directory(own));
  EXPECT_FALSE(fs::exists(folder_ / "home"));

  for (const char* none : {static_cast<const char*>(nullptr), "", "relativ"}) {
    EXPECT_EQ(downloads::download_folder_of(none, folder_ / "home"), folder_ / "home" / "Downloads")
        << (none ? none : "null");
    EXPECT_TRUE(fs::is_directory(folder_ / "home" / "Downloads"));
  }

  touch("datei");
  EXPECT_FALSE(downloads::download_folder_of((folder_ / "datei").c_str(), folder_));
  EXPECT_FALSE(downloads::download_folder_of(nullptr, "relativ"));
}
