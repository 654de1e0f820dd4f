#include "util/environment.hpp"

#include <cstdlib>

namespace util {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool test_automation() { return environment_value("QUELMAR_TEST_AUTOMATION") == "1"; }

}  // namespace util
