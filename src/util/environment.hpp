#pragma once
// Reading the process environment.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// The variable's value; nothing when it is unset or empty.
std::optional<std::string> environment_value(const char* name);

// Whether this run is driven by the gui tests: QUELMAR_TEST_AUTOMATION is
// exactly "1". Only then does the program allow WebDriver automation and
// honour the tests' other variables.
bool test_automation();

// The application image this process runs from, when APPIMAGE names it: the
// image itself is the running executable, or the executable lies inside the
// image's mount (APPDIR, which the image's runtime sets beside APPIMAGE).
// Paths are compared in canonical form; a variable inherited from another
// program's image, or set in a shell, names some other file and is ignored.
std::optional<std::filesystem::path> running_image(std::optional<std::string_view> appimage,
                                                   std::optional<std::string_view> appdir,
                                                   const std::filesystem::path& executable);
// running_image() of this process's APPIMAGE, APPDIR and /proc/self/exe.
std::optional<std::filesystem::path> this_image();

}  // namespace util
