#pragma once
// Running a real program from a test: a shell command with a time limit,
// its exit code and standard output.
#include <string>

namespace test_support {

struct CommandOutcome {
  int status = -1;  // exit code; -1 when it did not exit normally
  std::string out;
};

// The text as one single-quoted shell word.
std::string shell_quote(const std::string& text);

// Runs the command under `timeout` (killed `time_limit_s` seconds in).
CommandOutcome run_command(const std::string& command, int time_limit_s = 60);

// The sqlite3 CLI's answer (standard output and errors, trailing line
// breaks removed) to one statement or dot command on the database file.
std::string sqlite_cli(const std::string& database, const std::string& statement);

}  // namespace test_support
