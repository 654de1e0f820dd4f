/*
 * Runs shell command lines through popen under a time limit, collecting their output until end of
 * file and then their exit code.
 */
#include "tests/support/command.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace test_support {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
      // quote added and the word reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

CommandOutcome run_command(const std::string& command, int time_limit_s) {
  CommandOutcome result;
  // With -k 2, a command that survives the first signal gets SIGKILL two seconds later.
  FILE* pipe = ::popen(("timeout -k 2 " + std::to_string(time_limit_s) + " " + command).c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string sqlite_cli(const std::string& database, const std::string& statement) {
  std::string out =
      run_command("sqlite3 -batch " + shell_quote(database) + " " + shell_quote(statement) + " 2>&1", 30).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace test_support
