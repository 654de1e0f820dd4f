// A small program on the updater layer for the tests: runs update steps
// against a server and prints each step's answer as one line of JSON. An
// install that succeeds restarts into the new program and prints nothing.
//   updater_probe [--deb PROGRAM] SERVER KEY STEP ... [-- ARG ...]
// STEP is "check:<channel>" or "install". Without --deb the installation is
// this process's (an application image when APPIMAGE is set); ARGs are the
// arguments the new program gets. With QUELMAR_TEST_ANON_PEAK set, each
// step's line is followed by "anon_growth_kb N": how far the process's
// anonymous memory (RssAnon, sampled every millisecond) rose above its value
// at the step's start.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "updater/service.hpp"
#include "util/json.hpp"

namespace {

long anon_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::atol(line.c_str() + 8);
  }
  return 0;
}

// The highest RssAnon since the last reset, sampled on a thread of its own.
class AnonPeak {
 public:
  AnonPeak()
      : sampler_([this] {
          while (!stop_.load()) {
            const long now = anon_kb();
            long seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~AnonPeak() {
    stop_.store(true);
    sampler_.join();
  }
  long reset() {
    const long now = anon_kb();
    peak_.store(now);
    return now;
  }
  long peak() const { return std::max(peak_.load(), anon_kb()); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread sampler_;
};

}  // namespace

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
  std::optional<AnonPeak> peak;
  if (std::getenv("QUELMAR_TEST_ANON_PEAK") != nullptr) peak.emplace();
  for (const std::string& step : steps) {
    const long start_kb = peak ? peak->reset() : 0;
    nlohmann::json answer;
    if (step.starts_with("check:")) {
      answer = updater::fetch_update(server, step.substr(6), key, installation, pending);
    } else if (step == "install") {
      answer = updater::download_and_install_update(key, installation, pending);
    } else {
      return 2;
    }
    std::printf("%s\n", util::write_json(answer).c_str());
    if (peak) std::printf("anon_growth_kb %ld\n", peak->peak() - start_kb);
    std::fflush(stdout);
  }
  return 0;
}
