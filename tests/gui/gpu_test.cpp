// The policy's DisableGpu as the page sees it: the web view composites on
// the GPU path unless the policy says "DisableGpu", and then never does
// (3D transforms, which only the accelerated path renders, are reported
// missing to the page). WebGL, which no page of the program uses, stays off
// either way. The policy file is the tests' own (QUELMAR_POLICY_FILE, which
// the program honours only under QUELMAR_TEST_AUTOMATION).
#include "webdriver.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Seen {
  bool transform_3d = false;
  bool webgl = false;
};

// Starts the program with the policy text (none: no policy file), reads what
// the page sees, and ends the program.
Seen start_with_policy(const std::string* policy) {
  const fs::path file = fs::temp_directory_path() / ("quelmar-gpu-policy-" + std::to_string(::getpid()) + ".json");
  if (policy != nullptr) {
    std::ofstream(file) << *policy;
  } else {
    fs::remove(file);
  }
  ::setenv("QUELMAR_POLICY_FILE", file.c_str(), 1);
  Seen seen;
  {
    gui_test::WebDriver driver;
    driver.start_app(gui_test::app_binary());
    EXPECT_TRUE(driver.wait_for("return document.readyState === 'complete'", 60000));
    seen.transform_3d = driver.execute("return matchMedia('(-webkit-transform-3d)').matches").get<bool>();
    seen.webgl = driver.execute("return !!document.createElement('canvas').getContext('webgl')").get<bool>();
    driver.end_session();
  }
  ::unsetenv("QUELMAR_POLICY_FILE");
  fs::remove(file);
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

}  // namespace
