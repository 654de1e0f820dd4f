// A small program on the updater layer for the install tests: installs the
// package over the application image named by APPIMAGE and restarts into it
// with the remaining arguments.
//   updater_restart_probe PACKAGE SIGNATURE_FILE CONFIGURED_KEY [ARG ...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/updater/minisign_tool.hpp"
#include "updater/install.hpp"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  setenv("QUELMAR_TEST_OLD_PID", std::to_string(getpid()).c_str(), 1);
  const auto key = updater::read_configured_key(argv[3]);
  const auto signature = updater::read_signature_file(updater_test::read_text(argv[2]));
  if (!key || !signature) return 3;
  const updater::Installation installation = updater::this_installation(std::vector<std::string>(argv + 4, argv + argc));
  const auto installed = updater::install_appimage(argv[1], key.value(), signature.value(), installation.program);
  if (!installed) {
    std::printf("%s\n", installed.failure().c_str());
    return 1;
  }
  const auto restarted = updater::restart(installation.program, installation.args);
  std::printf("%s\n", restarted.failure().c_str());
  return 4;
}
