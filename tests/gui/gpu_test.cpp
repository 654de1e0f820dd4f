// The policy's DisableGpu as the page sees it: the web view composites on
// the GPU path unless the policy says "DisableGpu", and then never does
// (3D transforms, which only the accelerated path renders, are reported
// missing to the page). WebGL, which no page of the program uses, stays off
// either way. The policy file is the tests' own (QUELMAR_POLICY_FILE, which
// the program honours only under QUELMAR_TEST_AUTOMATION).
// And where the web process paints: on the CPU when the only OpenGL renderer
// is a software one, seen in the names of its painting threads.
#include "webdriver.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct Seen {
  bool transform_3d = false;
  bool webgl = false;
};

// Starts the program with the policy text (none: no policy file), reads what
// the page sees, and ends the program.
Seen start_with_policy(const std::string* policy) {
  const gui_test::PolicyFile file(policy != nullptr ? std::optional<std::string>(*policy) : std::nullopt);
  Seen seen;
  {
    gui_test::WebDriver driver;
    driver.start_app(gui_test::app_binary());
    EXPECT_TRUE(driver.wait_for("return document.readyState === 'complete'", 60000));
    seen.transform_3d = driver.execute("return matchMedia('(-webkit-transform-3d)').matches").get<bool>();
    seen.webgl = driver.execute("return !!document.createElement('canvas').getContext('webgl')").get<bool>();
    driver.end_session();
  }
  EXPECT_TRUE(gui_test::program_ended());
  return seen;
}

TEST(GpuPolicy, TheWebViewCompositesOnTheGpuPathUnlessThePolicyDisablesIt) {
  const std::string disabled = R"({"DisableGpu": true})";
  const std::string enabled = R"({"DisableGpu": false})";
  struct Case {
    const char* name;
    const std::string* policy;
    bool transform_3d;
  };
  const Case cases[] = {
      {"no policy file", nullptr, true},
      {"DisableGpu false", &enabled, true},
      {"DisableGpu true", &disabled, false},
  };
  for (const Case& c : cases) {
    const Seen seen = start_with_policy(c.policy);
    EXPECT_EQ(seen.transform_3d, c.transform_3d) << c.name;
    EXPECT_FALSE(seen.webgl) << c.name;
  }
}

// The thread names of every web process started below this test.
std::set<std::string> web_process_threads() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> command;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = std::stoi(name);
    parent[pid] = ppid;
    command[pid] = line.substr(open + 1, close - open - 1);
  }
  std::set<std::string> threads;
  for (const auto& [pid, comm] : command) {
    if (comm.rfind("WebKitWebProces", 0) != 0) continue;
    bool ours = false;
    for (pid_t p = parent[pid]; p > 1 && !ours; p = parent.count(p) != 0 ? parent[p] : 0) ours = p == ::getpid();
    if (!ours) continue;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
      std::ifstream in(task.path() / "comm");
      std::string thread;
      if (std::getline(in, thread)) threads.insert(thread);
    }
  }
  return threads;
}

bool has_gpu_device() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// Starts the program with WEBKIT_SKIA_ENABLE_CPU_RENDERING as given (none:
// unset), waits until its web process has painted the start page, and tells
// whether it painted on the GPU path.
bool paints_on_gpu(const char* cpu_rendering) {
  if (cpu_rendering != nullptr) {
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", cpu_rendering, 1);
  } else {
    ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  }
  bool gpu = false;
  {
    gui_test::WebDriver driver;
    driver.start_app(gui_test::app_binary());
    EXPECT_TRUE(driver.wait_for("return !!document.querySelector('input')", 60000));
    const auto painting = [] {
      for (const std::string& thread : web_process_threads()) {
        if (thread.rfind("Skia", 0) == 0) return true;
      }
      return false;
    };
    EXPECT_TRUE(gui_test::poll_until(painting, std::chrono::seconds(20)));
    // Painting goes on for a moment; each kind of worker starts with its first tile.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    gpu = web_process_threads().count("SkiaGPUWorker") != 0;
    driver.end_session();
  }
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  EXPECT_TRUE(gui_test::program_ended());
  return gpu;
}

TEST(GpuPainting, TheWebProcessPaintsOnTheCpuWhenTheOnlyRendererIsSoftware) {
  struct Case {
    const char* name;
    const char* cpu_rendering;
    bool gpu;
  };
  const Case cases[] = {
      {"no value: the GPU path only on a GPU", nullptr, has_gpu_device()},
      {"the user's 0", "0", true},
      {"the user's 1", "1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(paints_on_gpu(c.cpu_rendering), c.gpu) << c.name;
}

}  // namespace
