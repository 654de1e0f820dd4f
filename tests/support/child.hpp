#pragma once
// Peers a test starts (servers, drivers, the program itself) as children
// that never outlive the test: the kernel sends them SIGTERM when the thread
// that started them ends, also when the test is killed by its time-out.
// Start long-lived peers from the test's main thread (or one that lives as
// long as the peer).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Where the child's standard input and output come from and go: a file
// descriptor of the test (-1 keeps the test's own), and descriptors to close
// in the child (the test's ends of pipes).
struct ChildStreams {
  int in = -1;
  int out = -1;
  std::vector<int> close;
};

// Starts argv (argv[0] without a slash is looked up on PATH) with the test's
// environment, or the given one. The child's pid, or -1 when it could not be
// started.
pid_t spawn_child(const std::vector<std::string>& argv, const ChildStreams& streams = {},
                  const std::vector<std::string>* environment = nullptr);

// A started child owned by the test: the destructor asks it to end
// (SIGTERM), waits a bounded time, then kills it, and always reaps it.
class ChildProcess {
 public:
  // Standard output to the file (made or emptied) when one is given.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file = {});
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // The exit description once the child has ended, else nothing.
  std::optional<std::string> ended();

  // SIGTERM, up to `grace` for it to end, then SIGKILL; reaped either way.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  void note_exit(int status);

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string description_;
};

}  // namespace test_support
