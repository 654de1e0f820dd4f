// The main window seen from outside, as the X server reports it (xwininfo):
// shown after start-up, kept hidden with --minimized until a second start
// asks for it, hidden by a close request while the setting "background" is
// on, and a close with "background" at "0" ending the program with 0.
#include "offline/store.hpp"
#include "tests/support/child.hpp"
#include "webdriver.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Last: the macros of Xlib clash with the headers above.
#include "close_request.hpp"

namespace {

using Clock = std::chrono::steady_clock;

enum class WindowState { absent, unmapped, viewable };

struct Seen {
  WindowState state = WindowState::absent;
  unsigned long id = 0;
};

// The program's top-level window "Quelmar Mail" and its map state.
Seen main_window() {
  const std::string tree = gui_test::output_of({"xwininfo", "-root", "-children"});
  static const std::regex line(R"((0x[0-9a-f]+) "Quelmar Mail")");
  std::smatch match;
  if (!std::regex_search(tree, match, line)) return {};
  Seen seen;
  seen.id = std::stoul(match[1].str(), nullptr, 16);
  const std::string info = gui_test::output_of({"xwininfo", "-id", match[1].str()});
  seen.state = info.find("Map State: IsViewable") != std::string::npos ? WindowState::viewable : WindowState::unmapped;
  return seen;
}

// Polls (every 100 ms, at most `limit`) until the window is in the state.
bool wait_for_state(WindowState wanted, std::chrono::seconds limit = std::chrono::seconds(30)) {
  return gui_test::poll_until([wanted] { return main_window().state == wanted; }, limit);
}

void set_background(const char* value) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  const std::filesystem::path folder = std::filesystem::path(data_home) / "com.quelmar.mail";
  std::filesystem::create_directories(folder);
  auto store = offline::open_store((folder / "offline.db").string(), std::nullopt);
  ASSERT_TRUE(store.ok()) << store.failure();
  offline::put_setting(*store.value(), "background", value);
}

// The program under test; ended (and waited for) when the test ends.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    std::vector<std::string> argv{gui_test::app_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = test_support::spawn_child(argv);
  }
  ~Program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0) return false;
    return ::waitpid(pid_, &status_, WNOHANG) == 0;
  }
  // Waits (at most `limit`) for the end; its wait status is then in status().
  bool wait_exit(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

TEST(MainWindow, ShownAfterStartAndHiddenByCloseWhileInBackground) {
  set_background("1");
  Program program({});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(wait_for_state(WindowState::viewable)) << "the window never became visible";
  gui_test::request_close(main_window().id);
  ASSERT_TRUE(wait_for_state(WindowState::unmapped)) << "the close request did not hide the window";
  EXPECT_TRUE(program.running());
  // A second start brings the hidden window back.
  const std::optional<int> second = gui_test::run_second_start({});
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0);
  EXPECT_TRUE(wait_for_state(WindowState::viewable)) << "the second start did not show the window";
}

TEST(MainWindow, MinimizedStaysHiddenUntilASecondStart) {
  set_background("1");
  Program program({"--minimized"});
  ASSERT_TRUE(program.started());
  // Past the five-second fallback of a normal start, the window has never
  // been on screen.
  const auto end = Clock::now() + std::chrono::seconds(8);
  while (Clock::now() < end) {
    ASSERT_NE(main_window().state, WindowState::viewable) << "--minimized showed the window";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(program.running());
  const std::optional<int> second = gui_test::run_second_start({});
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(wait_for_state(WindowState::viewable)) << "the second start did not show the window";
}

TEST(MainWindow, CloseWithoutBackgroundEndsTheProgramWithZero) {
  set_background("0");
  Program program({});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(wait_for_state(WindowState::viewable));
  gui_test::request_close(main_window().id);
  ASSERT_TRUE(program.wait_exit(std::chrono::seconds(30))) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(program.status()));
  EXPECT_EQ(WEXITSTATUS(program.status()), 0);
}

}  // namespace
