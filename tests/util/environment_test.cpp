/*
 * Checks how the running application image is worked out from the two environment values and the
 * path of the executable. The test builds real files, a link and a mount-like folder under a
 * temporary root, then passes each combination as arguments, so the process's own environment is
 * neither read nor changed. A result is either the image's resolved path or nothing.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "util/environment.hpp"

namespace {

// APPIMAGE counts only when it names the running executable: the image
// itself, or the image whose mount (APPDIR) holds the executable.
TEST(RunningImage, TrustedOnlyForTheRunningExecutable) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "qm-image-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so the pattern must be a writable string, and afterwards
  // it holds the name of the folder created.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // The link case expects the image's real path back. Were the temporary folder itself reached
  // through a link, paths built on the unresolved name would not compare equal.
  const fs::path root = fs::canonical(pattern);
  struct Remove {
    fs::path path;
    ~Remove() { fs::remove_all(path); }
  } cleanup{root};
  const fs::path image = root / "Quelmar-Mail.AppImage";
  const fs::path mount = root / ".mount_Quelm1";
  const fs::path inner = mount / "usr" / "bin" / "quelmar-mail";
  const fs::path other = root / "Anderes.AppImage";
  const fs::path installed = root / "usr" / "bin" / "quelmar-mail";
  fs::create_directories(inner.parent_path());
  fs::create_directories(installed.parent_path());
  for (const fs::path& file : {image, inner, other, installed}) std::ofstream(file) << "x";
  fs::create_symlink(image, root / "verweis.AppImage");

  struct Case {
    const char* name;
    // An unset variable (nullopt) and an empty one ("") are different inputs, and the table has
    // both.
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
    fs::path executable;
    std::optional<fs::path> image;
  };
  // The first four rows must find the image, however its path is spelled; the others must find
  // nothing. With APPDIR "/" every absolute path lies below the mount, so being below it cannot be
  // enough there.
  const std::vector<Case> cases = {
      {"the image is the executable", image.string(), std::nullopt, image, image},
      {"through a link", (root / "verweis.AppImage").string(), std::nullopt, image, image},
      {"relative form of the same file", (root / "usr" / ".." / "Quelmar-Mail.AppImage").string(), "", image, image},
      {"executable inside the image's mount", image.string(), mount.string(), inner, image},
      {"installed program, variable inherited", other.string(), std::nullopt, installed, std::nullopt},
      {"installed program, another image's mount", other.string(), mount.string(), installed, std::nullopt},
      {"installed program, mount at the root", image.string(), "/", installed, std::nullopt},
      {"the mount itself is no executable inside it", image.string(), mount.string(), mount, std::nullopt},
      {"a missing image", (root / "weg.AppImage").string(), mount.string(), inner, std::nullopt},
      {"a folder as image", mount.string(), std::nullopt, mount, std::nullopt},
      {"empty", "", std::nullopt, installed, std::nullopt},
      {"unset", std::nullopt, mount.string(), inner, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto view = [](const std::optional<std::string>& text) {
      return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    EXPECT_EQ(util::running_image(view(c.appimage), view(c.appdir), c.executable), c.image);
  }
}

}  // namespace
