#pragma once
// Reading the process environment.
#include <optional>
#include <string>

namespace util {

// The variable's value; nothing when it is unset or empty.
std::optional<std::string> environment_value(const char* name);

// Whether this run is driven by the gui tests: QUELMAR_TEST_AUTOMATION is
// exactly "1". Only then does the program allow WebDriver automation and
// honour the tests' other variables.
bool test_automation();

}  // namespace util
