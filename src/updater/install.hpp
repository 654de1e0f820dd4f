#pragma once
// Installing a downloaded package after its signature verified, and starting
// the new program in place of this process.

#include <filesystem>
#include <string>
#include <vector>

#include "updater/minisign.hpp"
#include "updater/release.hpp"
#include "util/result.hpp"

namespace updater {

// What this process is and how it was started.
struct Installation {
  PackageKind kind = PackageKind::unknown;
  // The program to start after an update: the application image
  // or the installed program's path as it was before the update (after a
  // package replaced it, /proc/self/exe names the old, deleted file).
  std::filesystem::path program;
  // The arguments of this start, without the program path.
  std::vector<std::string> args;
};

// The installation of this process: the application image it runs from
// (util::this_image()), else installed_kind() and the path of /proc/self/exe.
Installation this_installation(std::vector<std::string> args);

// Whether packages of the kind can be installed here: application images and
// Debian packages; the text says why not.
util::Result<void> can_install(PackageKind kind);

// A folder of its own (mode 0700) in $TMPDIR (else /tmp) for a download;
// removed with its content when the object ends.
class PrivateFolder {
 public:
  static util::Result<PrivateFolder> create();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  ~PrivateFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Reads the file once and checks its bytes against the signature; for an
// "Ed" signature the file is mapped, never copied into memory.
util::Result<void> verify_file(const std::filesystem::path& file, const PublicKey& key, const Signature& signature);

// Copies the package beside the image (same file system), checking the very
// bytes it writes against the signature, flushes it, gives it mode 0755 and
// renames it over the image. Nothing is replaced when the signature fails.
util::Result<void> install_appimage(const std::filesystem::path& package, const PublicKey& key,
                                    const Signature& signature, const std::filesystem::path& image);

// The argument vector that installs a Debian package with the system's
// installer.
std::vector<std::string> deb_installer_arguments(const std::filesystem::path& package);

// Checks the package (which must lie in a folder only this user can write)
// and runs the installer on it, with an argument vector, never through a
// shell; waits for it.
util::Result<void> install_deb(const std::filesystem::path& package, const PublicKey& key, const Signature& signature);

// Ends this process and starts the program with the arguments once it has
// ended: a helper process that holds none of this process's descriptors
// waits for its end, so the single-instance name on the session bus is free
// before the new program asks for it. Returns only when no helper could be
// started, with the text.
util::Result<void> restart(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace updater
