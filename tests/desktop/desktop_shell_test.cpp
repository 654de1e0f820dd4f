/*
 * Checks the desktop shell's texts with plain calls, and its registration as mail program and for
 * autostart against real files and tools. The registration tests steer the shell through
 * environment variables, call it, then read back what it wrote and have desktop-file-validate
 * judge the entry. They expect nothing to be registered beforehand, so they need a fresh home
 * directory. The environment belongs to the whole process, which is why APPIMAGE is removed again
 * after use.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/desktop_shell.hpp"
#include "tests/support/state_fixture.hpp"
#include "platform/app.hpp"
#include "platform/plugins.hpp"

namespace {

namespace fs = std::filesystem;

// Runs a program found on PATH and gives its exit code with stdout and stderr merged. The code is
// 127 when the program cannot be started and -1 when a signal ended it.
std::pair<int, std::string> run(std::vector<std::string> argv) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    std::vector<char*> args;
    // The pointers refer into argv's strings, which must stay alive until execvp; the list has to
    // end with a null pointer.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  // Reads to the end before waiting, since a child with a full pipe would block and never exit.
  // The end is only seen because the parent closed its own write end above.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DesktopShellTexts, TooltipAndDefaultHandlerAnswer) {
  EXPECT_EQ(desktop::unread_tooltip(0), "Quelmar Mail");
  EXPECT_EQ(desktop::unread_tooltip(5), "Quelmar Mail: 5");
  // The largest 32-bit unsigned value must not turn into -1.
  EXPECT_EQ(desktop::unread_tooltip(4294967295u), "Quelmar Mail: 4294967295");
  // Surrounding whitespace is ignored, but the name itself must match exactly: other case, another
  // id or a stray byte such as 0xff does not count.
  const std::pair<std::string_view, bool> outputs[] = {
      {"quelmar-mail.desktop\n", true},
      {"  quelmar-mail.desktop \r\n", true},
      {"quelmar-mail.desktop", true},
      {"thunderbird.desktop\n", false},
      {"\n", false},
      {"", false},
      {"Quelmar-Mail.desktop\n", false},
      {"com.quelmar.mail.desktop\n", false},
      {"quelmar-mail.desktop\xff\n", false},
  };
  for (const auto& [output, ours] : outputs) {
    SCOPED_TRACE(output);
    EXPECT_EQ(desktop::names_this_program(output), ours);
  }
}

// The real xdg-mime in the throw-away home of private_session.sh.
TEST(DesktopShellPeer, DefaultMailProgramThroughXdgMime) {
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  // Run as if from an image whose mount holds this executable.
  const fs::path image = fs::path(std::getenv("HOME")) / "Quelmar Mail.AppImage";
  // The temporary stream closes at the end of this statement, so the image is on disk before the
  // shell looks for it.
  std::ofstream(image) << "image";
  ::setenv("APPIMAGE", image.c_str(), 1);
  ::setenv("APPDIR", fs::canonical("/proc/self/exe").parent_path().c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "X-Generic", 1);

  desktop::DesktopShell shell(platform::App::instance(), std::make_shared<const desktop::NotificationAction>(),
                              test_support::unconfigured_gate());
  EXPECT_FALSE(shell.is_default_mail_app());
  shell.set_default_mail_app();
  EXPECT_TRUE(shell.is_default_mail_app());

  const fs::path entry = data / "applications/quelmar-mail.desktop";
  ASSERT_TRUE(fs::exists(entry));
  const auto [status, output] = run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(status, 0) << output;
  // The default is recorded in the configuration directory, apart from the desktop entry in the
  // data directory.
  EXPECT_NE(read_file(config / "mimeapps.list").find("x-scheme-handler/mailto=quelmar-mail.desktop"),
            std::string::npos);

  // Without xdg-mime on the path the answer is false, though registered.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(shell.is_default_mail_app());
  // With the tool out of reach this call must return normally and leave the earlier registration
  // intact, as the check after restoring PATH shows.
  shell.set_default_mail_app();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(shell.is_default_mail_app());
  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
}

TEST(DesktopShellPeer, AutostartEntryStartsMinimized) {
  platform::App& app = platform::App::instance();
  // The argument given here is the one expected at the end of the Exec line below.
  app.add_plugin(std::make_unique<platform::Autostart>(std::vector<std::string>{"--minimized"}));
  desktop::DesktopShell shell(app, std::make_shared<const desktop::NotificationAction>(),
                              test_support::unconfigured_gate());
  EXPECT_FALSE(shell.autostart_enabled());
  const fs::path foreign = fs::path(std::getenv("HOME")) / "Anderes.AppImage";
  std::ofstream(foreign) << "image";
  ::setenv("APPIMAGE", foreign.c_str(), 1);
  // APPIMAGE is set just around this call, and unlike in the test above no APPDIR is set to tie
  // the image to this executable.
  shell.set_autostart(true);
  ::unsetenv("APPIMAGE");
  EXPECT_TRUE(shell.autostart_enabled());
  const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart/quelmar-mail.desktop";
  const std::string text = read_file(entry);
  // The leading newline keeps a key such as TryExec from matching.
  const auto exec = text.find("\nExec=");
  ASSERT_NE(exec, std::string::npos);
  // Cuts out the line without its newlines: with exec at 40 and the next newline at 70, it starts
  // at 41 and has 29 characters. If no newline follows, substr stops at the end of the text.
  const std::string line = text.substr(exec + 1, text.find('\n', exec + 1) - exec - 1);
  EXPECT_TRUE(line.ends_with(" --minimized")) << line;
  // An APPIMAGE inherited from another program's image is not what starts at
  // log-in: the entry names this executable.
  EXPECT_EQ(line.find("Anderes.AppImage"), std::string::npos) << line;
  EXPECT_NE(line.find(fs::canonical("/proc/self/exe").filename().string()), std::string::npos) << line;
  const auto [status, output] = run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(status, 0) << output;
  shell.set_autostart(false);
  EXPECT_FALSE(shell.autostart_enabled());
  // Switching autostart off removes the file rather than marking it disabled.
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
