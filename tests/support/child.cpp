/*
 * Starts child processes with fork and execve, and wraps one child in an owner that polls, stops
 * and reaps it. All allocation and PATH lookup happen before the fork, and the constructor hands
 * its redirections to the spawner as plain descriptors. Polling and stopping share the reaped flag
 * and the description, so a child is waited for successfully once and its pid is not signalled
 * after that.
 */
#include "tests/support/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

// argv[0] as a path: itself when it holds a slash, else the first
// executable of that name on PATH.
std::string resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The bound is inclusive so that an empty last piece is still tried; an empty piece means the
  // current directory. For "/a::/b" the pieces are "/a" (0 to 2), "." (3 to 3) and "/b" (4 to 6),
  // then start is 7 and the loop ends.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

}  // namespace

pid_t spawn_child(const std::vector<std::string>& argv, const ChildStreams& streams,
                  const std::vector<std::string>* environment) {
  if (argv.empty()) return -1;
  // Everything the child needs is made before the fork: after it, the child
  // only calls what is safe in a copy of a threaded process.
  const std::string program = resolve(argv.front());
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  if (environment != nullptr) {
    for (const auto& entry : *environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
  }
  char* const* envp = environment != nullptr ? env.data() : environ;
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  // A failure after the fork does not show here: the caller still gets a pid, and the child exits
  // with status 127.
  if (pid != 0) return pid;  // the test (or -1)
  // The death signal covers only a parent that ends after this call. If the parent was already
  // gone, the child has a new parent by now, so the pid taken before the fork no longer matches
  // and it exits.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
  if (streams.in >= 0 && ::dup2(streams.in, STDIN_FILENO) < 0) ::_exit(127);
  if (streams.out >= 0 && ::dup2(streams.out, STDOUT_FILENO) < 0) ::_exit(127);
  for (const int fd : streams.close) ::close(fd);
  // Signals the test blocked or ignored are the child's to handle again.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execve(program.c_str(), args.data(), envp);
  ::_exit(127);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file) {
  ChildStreams streams;
  int out = -1;
  if (!stdout_file.empty()) {
    // Close-on-exec drops this descriptor at execve, while the copy dup2 puts on standard output
    // does not inherit the flag and stays open.
    out = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("cannot open " + stdout_file.string());
    streams.out = out;
  }
  pid_ = spawn_child(argv, streams);
  if (out >= 0) ::close(out);
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv.front());
}

std::optional<std::string> ChildProcess::ended() {
  if (pid_ <= 0) return std::string("not started");
  if (reaped_) return description_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  note_exit(status);
  return description_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    // This call also reaps, so a child that ends within the grace period leaves nothing more to
    // do.
    if (ended()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  note_exit(status);
}

void ChildProcess::note_exit(int status) {
  reaped_ = true;
  if (WIFEXITED(status)) {
    description_ = "exited with status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    description_ = "killed by signal " + std::to_string(WTERMSIG(status));
  } else {
    description_ = "ended";
  }
}

}  // namespace test_support
