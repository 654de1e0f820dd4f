// A small program on the updater layer for the tests: runs update steps
// against a server and prints each step's answer as one line of JSON. An
// install that succeeds restarts into the new program and prints nothing.
//   updater_probe [--deb PROGRAM] SERVER KEY STEP ... [-- ARG ...]
// STEP is "check:<channel>" or "install". Without --deb the installation is
// this process's (an application image when APPIMAGE is set); ARGs are the
// arguments the new program gets.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "updater/service.hpp"
#include "util/json.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  std::optional<std::string> deb_program;
  if (words.size() >= 2 && words[0] == "--deb") {
    deb_program = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.size() < 2) return 2;
  const std::string server = words[0];
  const std::string key = words[1];
  std::vector<std::string> steps;
  std::vector<std::string> args;
  bool in_args = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (!in_args && words[i] == "--") {
      in_args = true;
    } else {
      (in_args ? args : steps).push_back(words[i]);
    }
  }
  // The new program learns which process it replaced.
  setenv("QUELMAR_TEST_OLD_PID", std::to_string(getpid()).c_str(), 1);
  updater::Installation installation = updater::this_installation(args);
  if (deb_program) installation = updater::Installation{updater::PackageKind::deb, *deb_program, args};
  updater::PendingUpdate pending;
  for (const std::string& step : steps) {
    nlohmann::json answer;
    if (step.starts_with("check:")) {
      answer = updater::fetch_update(server, step.substr(6), key, installation, pending);
    } else if (step == "install") {
      answer = updater::download_and_install_update(key, installation, pending);
    } else {
      return 2;
    }
    std::printf("%s\n", util::write_json(answer).c_str());
    std::fflush(stdout);
  }
  return 0;
}
