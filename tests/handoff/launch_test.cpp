/*
 * Checks command-line handling in two stages: sorting arguments into kinds, then turning them into
 * the JSON requests the program works on. Sorting goes by an argument's text alone, so its cases
 * name files that nothing here creates. The parsing test does read files, which its fixture keeps
 * in a temporary folder. The last test changes TMPDIR for the whole process and puts it back.
 */
#include "handoff/launch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using handoff::LaunchKind;
using nlohmann::json;

// An empty `expected` means that every argument of the list is passed over without a result.
struct ClassifyCase {
  std::vector<std::string> args;
  std::vector<std::pair<LaunchKind, std::string>> expected;
};

TEST(LaunchArgs, ArgumentsAreClassifiedInOrder) {
  // "--mapi" uses up its neighbour, so two arguments give one result; standing last it has nothing
  // to take and gives none.
  const ClassifyCase cases[] = {
      {{"/usr/bin/quelmar-mail", "--minimized", "--automation"}, {}},
      // "--mapi" takes what follows, whatever it looks like.
      {{"--mapi", "mailto:a@b.de"}, {{LaunchKind::mapi, "mailto:a@b.de"}}},
      {{"mailto:a@b.de", "--mapi"}, {{LaunchKind::mailto, "mailto:a@b.de"}}},
      {{"--MAPI", "x"}, {}},
      // Links in any case, passed on as they came; the colon is needed.
      {{"MAILTO:A@B.DE", "mailto:", "mailto"},
       {{LaunchKind::mailto, "MAILTO:A@B.DE"}, {LaunchKind::mailto, "mailto:"}}},
      // Files by suffix in any case; "file://" cut off only when written so.
      {{"/tmp/Termin.ICS", "file:///tmp/a.eml", "FILE:///tmp/b.msg", "karte.vcf", "post.eml.gz"},
       {{LaunchKind::file, "/tmp/Termin.ICS"},
        {LaunchKind::file, "/tmp/a.eml"},
        {LaunchKind::file, "FILE:///tmp/b.msg"},
        {LaunchKind::file, "karte.vcf"}}},
  };
  for (const auto& c : cases) {
    const auto got = handoff::classify_launch_args(c.args);
    // Fatal, because the loop below indexes both lists by the same position.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.expected[i].first);
      EXPECT_EQ(got[i].text, c.expected[i].second);
    }
  }
}

class LaunchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("quelmar-launch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(LaunchFiles, RequestsKeepArgumentOrderAndFailuresBecomeFileErrors) {
  const std::string calendar = write("TERMIN.ICS", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  const auto requests = handoff::parse_launch_args({"/usr/bin/quelmar-mail", calendar, "mailto:a@b.de", "mailto://a b/",
                                                    "FILE://" + calendar, (dir_ / "fehlt.eml").string(), "--mapi",
                                                    "mailto:c@d.de", "--minimized"});
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0],
            (json{{"kind", "calendar"}, {"name", "TERMIN.ICS"}, {"text", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"}}));
  EXPECT_EQ(requests[1]["kind"], "compose");
  EXPECT_EQ(requests[1]["to"], json::array({"a@b.de"}));
  // A file URL with its scheme in capitals keeps the prefix and is missing.
  EXPECT_EQ(requests[2], (json{{"kind", "file_error"}, {"reason", "No such file or directory"}}));
  EXPECT_EQ(requests[3], (json{{"kind", "file_error"}, {"reason", "No such file or directory"}}));
  // The link after "--mapi" is taken as a payload path outside the hand-off folder.
  EXPECT_EQ(requests[4], (json{{"kind", "file_error"}, {"reason", "refused"}}));
}

TEST(LaunchArgs, TemporaryFolderComesFromTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  // Copied, because the setenv calls below may invalidate the pointer that getenv returned.
  const std::string before = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(handoff::temp_folder(), "/var/tmp");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(handoff::temp_folder(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(handoff::temp_folder(), "/tmp");
  // If TMPDIR was unset before, the unsetenv above has already restored that state.
  if (saved != nullptr) ::setenv("TMPDIR", before.c_str(), 1);
}

}  // namespace
