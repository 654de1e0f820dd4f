/*
 * Checks a downloaded package against its minisign signature, puts it in place, and starts the new
 * program in place of this process. An application image is replaced by renaming a verified copy
 * over it, while a Debian package is verified and then handed to dpkg through pkexec.
 * this_installation() has to run before the install, because the path it takes from /proc/self/exe
 * changes once the package is replaced; restart() comes last, since it does not return when it
 * succeeds. Failures travel back as German text, with the system's error text where a system call
 * failed.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "util/environment.hpp"
#include "util/descriptor.hpp"
#include "util/file.hpp"

extern char** environ;

namespace updater {
namespace fs = std::filesystem;

namespace {

// 1 MiB, the most that one read hands on: a file of 2.5 MiB arrives as pieces of 1, 1 and 0.5 MiB
// when each read fills the buffer.
constexpr std::size_t chunk_size = 1 << 20;

// The error number is a parameter because errno is not always its source: posix_spawnp returns its
// error, and restart() has to save errno before it closes the pipe.
util::Failure os_failure(const std::string& what, int error) { return {what + ": " + util::os_error_text(error)}; }

// Reads the whole descriptor, handing each piece to `take`; false (errno set)
// when a read failed or `take` refused a piece.
template <class Take>
bool read_all(int fd, Take&& take) {
  // One buffer serves all reads, so a piece is valid only during the call of `take`.
  std::vector<std::uint8_t> buffer(chunk_size);
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal that arrived before any data is no failure; the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!take(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)))) return false;
  }
}

// Flushes the directory entry itself: fsync on a file does not make a rename in its folder
// durable.
bool sync_folder(const fs::path& folder) {
  util::Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

}  // namespace

Installation this_installation(std::vector<std::string> args) {
  Installation installation;
  installation.args = std::move(args);
  if (const std::optional<fs::path> image = util::this_image()) {
    installation.kind = PackageKind::appimage;
    installation.program = *image;
  } else {
    installation.kind = installed_kind();
    std::error_code error;
    // With the error code given, an unreadable link leaves an empty path instead of throwing.
    installation.program = fs::read_symlink("/proc/self/exe", error);
  }
  return installation;
}

util::Result<void> can_install(PackageKind kind) {
  switch (kind) {
    case PackageKind::appimage:
    case PackageKind::deb:
      return {};
    case PackageKind::rpm:
    case PackageKind::msi:
      return util::Failure{"Diese Installation kann sich nicht selbst aktualisieren: Paketart nicht unterstützt"};
    // Leaves the switch for the last failure, which also answers any value without a case of its
    // own.
    case PackageKind::unknown:
      break;
  }
  return util::Failure{"Diese Installation kann sich nicht selbst aktualisieren: kein installiertes Paket"};
}

util::Result<PrivateFolder> PrivateFolder::create() {
  const char* temp = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is passed over for /tmp. mkdtemp then writes the real name over the
  // X's, so `pattern` holds the created path afterwards.
  std::string pattern =
      (temp != nullptr && temp[0] == '/' ? std::string(temp) : std::string("/tmp")) + "/quelmar-update-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return os_failure("Download-Ordner nicht anlegbar", errno);
  return PrivateFolder(fs::path(pattern));
}

// The exchange leaves the source's path empty, which its destructor takes as "owns nothing";
// otherwise the folder would be removed while the new object still uses it.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  std::error_code error;
  fs::remove_all(path_, error);
}

util::Result<void> verify_file(const fs::path& file, const PublicKey& key, const Signature& signature) {
  util::Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_failure("Update nicht lesbar", errno);
  if (signature.kind == SignatureKind::plain) {
    // "Ed" signs the bytes themselves, which the check needs in one piece:
    // the file is mapped, not copied, so its pages stay the file's cache.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_failure("Update nicht lesbar", errno);
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file is checked as an empty span.
    if (size == 0) return verify_bytes(key, signature, {});
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) return os_failure("Update nicht lesbar", errno);
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    // The check reads straight from the mapping, so its result has to be complete before the
    // unmapping.
    util::Result<void> verified = verify_bytes(key, signature, {static_cast<const std::uint8_t*>(mapped), size});
    ::munmap(mapped, size);
    return verified;
  }
  Verifier verifier(key, signature);
  // The callback accepts every piece, so false can only mean a failed read and errno belongs to
  // it.
  if (!read_all(fd.get(), [&](std::span<const std::uint8_t> piece) {
        verifier.add(piece);
        return true;
      })) {
    return os_failure("Update nicht lesbar", errno);
  }
  return verifier.finish();
}

util::Result<void> install_appimage(const fs::path& package, const PublicKey& key, const Signature& signature,
                                    const fs::path& image) {
  util::Descriptor in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return os_failure("Update nicht lesbar", errno);
  // For an image "Mail.AppImage" the copy is ".Mail.AppImage.neu-" and six random characters, in
  // the same folder because rename cannot cross file systems.
  std::string temp = (image.parent_path() / ("." + image.filename().string() + ".neu-XXXXXX")).string();
  util::Descriptor out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return os_failure("Update nicht schreibbar", errno);
  // Whatever happens before the rename, the half-written copy goes again.
  struct Unlink {
    std::string path;
    ~Unlink() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } cleanup{temp};

  // "ED": the digest of the bytes as they are written; "Ed": the written
  // copy, read back once it is on disk.
  std::optional<Verifier> digest;
  if (signature.kind == SignatureKind::prehashed) digest.emplace(key, signature);
  // Stays 0 unless a write failed, which tells the two failures of read_all() apart for the
  // message.
  int write_error = 0;
  const bool copied = read_all(in.get(), [&](std::span<const std::uint8_t> piece) {
    if (digest) digest->add(piece);
    if (util::write_all(out.get(), piece)) return true;
    write_error = errno;
    return false;
  });
  if (!copied) return os_failure(write_error != 0 ? "Update nicht schreibbar" : "Update nicht lesbar", errno);
  if (::fsync(out.get()) != 0) return os_failure("Update nicht schreibbar", errno);
  // This has to pass before the rename. A plain signature needs the bytes in one piece, so the
  // copy is opened again by name; the prehashed digest already covers each piece handed to the
  // write.
  if (const util::Result<void> verified = digest ? digest->finish() : verify_file(temp, key, signature); !verified) {
    return verified;
  }
  // mkostemp creates the file with mode 0600, so it could not be executed without this. The close
  // is checked as well, because a file system may report a write error only then.
  if (::fchmod(out.get(), 0755) != 0 || !out.close()) return os_failure("Update nicht schreibbar", errno);
  // The rename swaps the name in one step: a reader finds the old image or the new one, never a
  // partial file, and the running program keeps its old file.
  if (::rename(temp.c_str(), image.c_str()) != 0) return os_failure("Update nicht installierbar", errno);
  // The temporary name is gone after the rename, so the cleanup has nothing left to remove.
  cleanup.path.clear();
  sync_folder(image.parent_path());
  return {};
}

std::vector<std::string> deb_installer_arguments(const fs::path& package) {
  return {"pkexec", "dpkg", "-i", package.string()};
}

util::Result<void> install_deb(const fs::path& package, const PublicKey& key, const Signature& signature) {
  if (const util::Result<void> verified = verify_file(package, key, signature); !verified) return verified;
  std::vector<std::string> arguments = deb_installer_arguments(package);
  // These pointers refer to the strings in `arguments`, which must stay unchanged until the spawn;
  // the list ends with a null pointer.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The installer inherits only descriptors 0 to 2, none of the files or connections open here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) return os_failure("Installationsprogramm nicht startbar", spawned);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return os_failure("Installationsprogramm verloren", errno);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A death by signal is reported the way shells do, as 128 plus its number: signal 9 gives 137,
    // while an ordinary exit with 2 gives 2.
    return util::Failure{"Installation fehlgeschlagen (Status " +
                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")"};
  }
  return {};
}

util::Result<void> restart(const fs::path& program, const std::vector<std::string>& args) {
  // Everything the helper needs is prepared here: after fork it may only make
  // async-signal-safe calls.
  std::string path = program.string();
  std::vector<std::string> owned = {path};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::array<int, 2> ends{};
  // No byte is ever written to this pipe. This process holds the write end until it exits, and the
  // end of file that follows is the helper's sign to go on.
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return os_failure("Neustart nicht möglich", errno);
  const pid_t helper = ::fork();
  if (helper < 0) {
    // Saved first, since the two closes may overwrite errno.
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return os_failure("Neustart nicht möglich", error);
  }
  if (helper == 0) {
    // Keep only the standard descriptors and the read end: the bus
    // connection among the rest must close with this process's parent.
    const int wait_end = ends[0] == 3 ? 3 : ::dup2(ends[0], 3);
    // The read end must sit at 3 because everything from 4 up is closed next. That includes the
    // helper's own copy of the write end, which would otherwise keep the read below from ever
    // seeing the end of file.
    if (wait_end != 3) ::_exit(127);
    ::close_range(4, ~0U, 0);
    ::setsid();
    char byte = 0;
    while (true) {
      const ssize_t got = ::read(3, &byte, 1);
      // Leaves on end of file or on a real error; an interrupted read goes round again.
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    ::close(3);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(ends[0]);
  ::_exit(0);
}

}  // namespace updater
