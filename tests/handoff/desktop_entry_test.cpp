#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "handoff/desktop_entry.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Exit status of desktop-file-validate on the file, with its output.
std::pair<int, std::string> validate(const fs::path& file) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::execlp("desktop-file-validate", "desktop-file-validate", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class DesktopEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quelmar-entry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("APPIMAGE");
    entry_ = dir_ / "home/.local/share/applications/quelmar-mail.desktop";
  }
  void TearDown() override {
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
    fs::remove_all(dir_);
  }

  fs::path cache() const { return entry_.parent_path() / "mimeinfo.cache"; }

  // This process as if run from the image `name` in the test's folder: the
  // image's mount (APPDIR) holds the running executable. Gives the image's path.
  std::string run_from_image(const std::string& name) const {
    write_file(dir_ / name, "image");
    ::setenv("APPIMAGE", (dir_ / name).c_str(), 1);
    ::setenv("APPDIR", fs::canonical("/proc/self/exe").parent_path().c_str(), 1);
    return fs::canonical(dir_ / name).string();
  }
  // APPIMAGE inherited from another program's image: the file is there, but
  // this process does not run from it.
  void inherit_foreign_image() const {
    write_file(dir_ / "Anderes.AppImage", "image");
    ::setenv("APPIMAGE", (dir_ / "Anderes.AppImage").c_str(), 1);
    ::unsetenv("APPDIR");
  }

  fs::path dir_;
  fs::path entry_;
};

TEST(DesktopEntryText, QuotesTheImagePath) {
  const auto text = handoff::desktop_entry_text("/opt/Quelmar Mail.AppImage");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nName=Quelmar Mail\nComment=E-Mail, Kalender und Kontakte\n"
            "Exec=\"/opt/Quelmar Mail.AppImage\" %U\nIcon=quelmar-mail\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/mailto;message/rfc822;application/vnd.ms-outlook;text/calendar;text/vcard;\n"
            "StartupWMClass=quelmar-mail\nX-Quelmar-AppImage=true\n");
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"/a\"b$c`d\\e%f", R"(Exec="/a\\"b\\$c\\`d\\\\e%%f" %U)"},
      {"/home/jürgen/Bin/quelmar.AppImage", "Exec=\"/home/jürgen/Bin/quelmar.AppImage\" %U"},
      {"/a\nb", std::nullopt},
      {"/a\tb", std::nullopt},
      {"/a\x7f", std::nullopt},
      {"/a\xc2\x85", std::nullopt},  // U+0085
      {"/a\xc2\xa0", "Exec=\"/a\xc2\xa0\" %U"},
  };
  for (const auto& [path, exec] : cases) {
    SCOPED_TRACE(path);
    const auto built = handoff::desktop_entry_text(path);
    if (!exec) {
      EXPECT_FALSE(built);
      continue;
    }
    ASSERT_TRUE(built);
    EXPECT_NE(built->find("\n" + std::string(*exec) + "\n"), std::string::npos) << *built;
  }
}

TEST_F(DesktopEntryTest, FolderFollowsXdgDataHomeOnlyWhenAbsolute) {
  ::setenv("XDG_DATA_HOME", "relativ/share", 1);
  EXPECT_EQ(handoff::applications_folder(), dir_ / "home/.local/share/applications");
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  EXPECT_EQ(handoff::applications_folder(), dir_ / "data/applications");
  ::setenv("XDG_DATA_HOME", "", 1);
  ::unsetenv("HOME");
  EXPECT_EQ(handoff::applications_folder(), std::nullopt);
  EXPECT_EQ(handoff::ensure_desktop_entry(true), std::nullopt);
}

TEST_F(DesktopEntryTest, ImageEntryIsCreatedOnRequestRewrittenAndRemoved) {
  const std::string image = run_from_image("Quelmar Mail 100%.AppImage");

  // At start-up a missing entry is not created.
  EXPECT_EQ(handoff::ensure_desktop_entry(false), std::nullopt);
  EXPECT_FALSE(fs::exists(entry_));

  // Asked to become the default mail program, it is; the desktop database
  // is refreshed and the entry passes the validator.
  EXPECT_EQ(handoff::ensure_desktop_entry(true), std::nullopt);
  EXPECT_EQ(read_file(entry_), handoff::desktop_entry_text(image));
  EXPECT_FALSE(fs::exists(entry_.parent_path() / ".quelmar-mail.desktop.tmp"));
  EXPECT_NE(read_file(cache()).find("x-scheme-handler/mailto=quelmar-mail.desktop;"), std::string::npos);
  const auto [status, output] = validate(entry_);
  EXPECT_EQ(status, 0) << output;

  // Unchanged: nothing written, nothing run.
  fs::remove(cache());
  const auto written = fs::last_write_time(entry_);
  EXPECT_EQ(handoff::ensure_desktop_entry(false), std::nullopt);
  EXPECT_EQ(fs::last_write_time(entry_), written);
  EXPECT_FALSE(fs::exists(cache()));

  // The image moved: the next start rewrites the entry, whatever the flag.
  const std::string moved = run_from_image("neu.AppImage");
  EXPECT_EQ(handoff::ensure_desktop_entry(false), std::nullopt);
  EXPECT_EQ(read_file(entry_), handoff::desktop_entry_text(moved));
  EXPECT_TRUE(fs::exists(cache()));

  // Started without an image: the own entry goes, the database follows.
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(handoff::ensure_desktop_entry(false), std::nullopt);
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_EQ(read_file(cache()).find("quelmar-mail.desktop"), std::string::npos);
}

// An installed program started from a shell that inherited another image's
// APPIMAGE runs from no image: the entry never names that file, and an own
// entry of an earlier image run goes.
TEST_F(DesktopEntryTest, AnotherProgramsImageIsNeverNamed) {
  run_from_image("Quelmar.AppImage");
  ASSERT_EQ(handoff::ensure_desktop_entry(true), std::nullopt);
  ASSERT_TRUE(fs::exists(entry_));
  inherit_foreign_image();
  EXPECT_EQ(handoff::ensure_desktop_entry(true), std::nullopt);
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(DesktopEntryTest, ForeignEntriesStayUntouched) {
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Eigen\nExec=/usr/bin/eigen %U\n";
  const std::string unreadable = "[Desktop Entry]\nName=\xff\xfe\nX-Quelmar-AppImage=true\n";
  for (const std::string& content : {foreign, unreadable}) {
    for (const bool with_image : {false, true}) {
      SCOPED_TRACE(std::to_string(with_image) + content);
      write_file(entry_, content);
      if (with_image) {
        run_from_image("q.AppImage");
      } else {
        ::unsetenv("APPIMAGE");
      }
      EXPECT_EQ(handoff::ensure_desktop_entry(true), std::nullopt);
      EXPECT_EQ(read_file(entry_), content);
    }
  }
  // The marker counts with white space around it.
  write_file(entry_, "[Desktop Entry]\n  X-Quelmar-AppImage=true \t\n");
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(handoff::ensure_desktop_entry(false), std::nullopt);
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(DesktopEntryTest, ImagePathThatCannotBeQuotedWritesNothing) {
  run_from_image("a\nb.AppImage");
  EXPECT_EQ(handoff::ensure_desktop_entry(true), std::nullopt);
  EXPECT_FALSE(fs::exists(entry_));
  write_file(entry_, "[Desktop Entry]\nX-Quelmar-AppImage=true\n");
  EXPECT_EQ(handoff::ensure_desktop_entry(true), std::nullopt);
  EXPECT_EQ(read_file(entry_), "[Desktop Entry]\nX-Quelmar-AppImage=true\n");
}

}  // namespace
