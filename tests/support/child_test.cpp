// Peers end with the test that started them, also when the test is killed
// (SIGKILL, as a time-out does): a stand-in for the test process starts a
// peer and is killed, and the peer must be gone soon after.
#include "tests/support/child.hpp"
#include "tests/support/command.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

// Whether the process still runs (a zombie waiting to be reaped has ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Forks a stand-in for a test process that runs `start` (which starts a
// peer and gives its pid), reports that pid and waits; then kills the
// stand-in with SIGKILL. The peer's pid, or -1.
pid_t peer_of_killed_test(const std::function<pid_t()>& start) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t test = ::fork();
  if (test == 0) {
    ::close(ends[0]);
    const pid_t peer = start();
    (void)!::write(ends[1], &peer, sizeof peer);
    for (;;) ::pause();
  }
  ::close(ends[1]);
  pid_t peer = -1;
  if (::read(ends[0], &peer, sizeof peer) != sizeof peer) peer = -1;
  ::close(ends[0]);
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  return peer;
}

TEST(PeerLifetime, APeerEndsWithTheKilledTestThatStartedIt) {
  const pid_t peer = peer_of_killed_test([] { return test_support::spawn_child({"sleep", "300"}); });
  ASSERT_GT(peer, 0);
  EXPECT_TRUE(ends_within(peer, std::chrono::seconds(5)));
}

TEST(PeerLifetime, ThePrivateSessionsDisplayAndBusEndWithTheKilledSession) {
  // The session script's display server and the time limit that holds its
  // bus are its own children; the script is killed as a time-out would.
  const std::string script = std::string(QUELMAR_SOURCE_DIR) + "/tests/support/private_session.sh";
  const pid_t session = test_support::spawn_child({"bash", script, "--display", "sleep", "300"});
  ASSERT_GT(session, 0);
  const auto child_named = [session](const std::string& name) {
    const auto out = test_support::run_command("pgrep -P " + std::to_string(session) + " -x " + name, 10).out;
    return out.empty() ? -1 : static_cast<pid_t>(std::stol(out));
  };
  pid_t xvfb = -1;
  pid_t bus_holder = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((xvfb <= 0 || bus_holder <= 0) && std::chrono::steady_clock::now() < deadline) {
    xvfb = child_named("Xvfb");
    bus_holder = child_named("timeout");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(session, SIGKILL);
  ::waitpid(session, nullptr, 0);
  ASSERT_GT(xvfb, 0) << "no display server seen";
  ASSERT_GT(bus_holder, 0) << "no session command seen";
  EXPECT_TRUE(ends_within(xvfb, std::chrono::seconds(10)));
  EXPECT_TRUE(ends_within(bus_holder, std::chrono::seconds(10)));
}

TEST(PeerLifetime, ChildProcessStopsAndReapsItsChild) {
  test_support::ChildProcess child({"sleep", "300"});
  const pid_t pid = child.pid();
  EXPECT_FALSE(child.ended());
  child.stop();
  EXPECT_EQ(child.ended().value_or(""), "killed by signal 15");
  EXPECT_FALSE(running(pid));
}

}  // namespace
