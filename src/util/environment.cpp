/*
 * Reads environment variables and decides whether this process really runs from the application
 * image they name. this_image collects the variables and the executable's path; running_image
 * judges them against the file system, and a path it cannot resolve means no image, not an
 * exception.
 */
#include "util/environment.hpp"

#include <algorithm>
#include <cstdlib>

namespace util {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool test_automation() { return environment_value("QUELMAR_TEST_AUTOMATION") == "1"; }

std::optional<std::filesystem::path> running_image(std::optional<std::string_view> appimage,
                                                   std::optional<std::string_view> appdir,
                                                   const std::filesystem::path& executable) {
  namespace fs = std::filesystem;
  if (!appimage || appimage->empty()) return std::nullopt;
  std::error_code error;
  // Resolves symbolic links and fails for a missing file, so the comparisons below see real
  // locations.
  const fs::path image = fs::canonical(fs::path(*appimage), error);
  if (error || !fs::is_regular_file(image, error)) return std::nullopt;
  const fs::path self = fs::canonical(executable, error);
  if (error) return std::nullopt;
  if (self == image) return image;
  if (!appdir || appdir->empty()) return std::nullopt;
  const fs::path mount = fs::canonical(fs::path(*appdir), error);
  // The root directory would lead every absolute path and so match any executable.
  if (error || mount == mount.root_path()) return std::nullopt;
  // The executable lies below the mount: every part of the mount's path
  // leads the executable's.
  const auto [end, rest] = std::mismatch(mount.begin(), mount.end(), self.begin(), self.end());
  // Whole path parts are compared: "/tmp/m1" leads "/tmp/m1/usr/bin/app" but not "/tmp/m10/app".
  // An executable equal to the mount itself has no part left and is refused.
  if (end != mount.end() || rest == self.end()) return std::nullopt;
  return image;
}

std::optional<std::filesystem::path> this_image() {
  const std::optional<std::string> image = environment_value("APPIMAGE");
  const std::optional<std::string> appdir = environment_value("APPDIR");
  // The views point into the two strings above, which live until running_image returns.
  const auto view = [](const std::optional<std::string>& value) {
    return value ? std::optional<std::string_view>(*value) : std::nullopt;
  };
  return running_image(view(image), view(appdir), "/proc/self/exe");
}

}  // namespace util
