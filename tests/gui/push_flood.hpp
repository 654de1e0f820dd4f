// The real program under a push stream that floods it with state blocks: the
// stand-in's rule for such a stream, the program's process and the memory of
// its process tree. Shared by the gui test and the memory bench.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/gui/webdriver.hpp"

namespace gui_test {

// "/api/push" answered with state blocks as fast as the program reads them
// for `flood` (nothing when zero), then held open.
inline nlohmann::json flood_rule(std::chrono::milliseconds flood) {
  nlohmann::json stream = nlohmann::json::array();
  if (flood.count() > 0) {
    stream.push_back({{"data", "event: state\ndata: {\"changed\":[\"Email\"]}\n\n"}, {"flood_ms", flood.count()}});
  }
  return {{"method", "GET"}, {"path", "/api/push"}, {"stream", stream}, {"open", true}};
}

// The running program (the process whose executable is app_binary()), or none.
inline std::optional<pid_t> program_pid() {
  std::error_code error;
  const std::filesystem::path binary = std::filesystem::canonical(app_binary(), error);
  if (error) return std::nullopt;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    if (std::filesystem::read_symlink(entry.path() / "exe", link_error) == binary) return std::stoi(name);
  }
  return std::nullopt;
}

// Proportional memory (PSS) in KiB of the process and all its descendants
// (the web view's web and network processes).
inline long tree_pss_kib(pid_t root) {
  std::vector<pid_t> todo{root};
  long sum = 0;
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::ifstream rollup(proc / "smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Pss:", 0) == 0) sum += std::stol(line.substr(4));
    }
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", error)) {
      std::ifstream children(task.path() / "children");
      for (pid_t child; children >> child;) todo.push_back(child);
    }
  }
  return sum;
}

// How many `qm:app-events` signals the page counted so far.
inline long page_signals(WebDriver& driver) {
  const nlohmann::json count =
      driver.execute("return Number(document.documentElement.getAttribute('data-qm-app-events') || 0)");
  return count.is_number() ? count.get<long>() : -1;
}

}  // namespace gui_test
