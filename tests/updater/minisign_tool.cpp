/*
 * Drives the minisign command line through the shell and sets up the folder the install tests work
 * in. make_key_pair leaves both key files on disk, and sign_file reads the secret one from there,
 * so a KeyPair can sign only while its folder exists. A failing minisign or mkdtemp throws;
 * read_text and write_text report nothing, and a missing file reads as an empty string.
 */
#include "tests/updater/minisign_tool.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/command.hpp"
#include "util/base64.hpp"

namespace updater_test {
namespace fs = std::filesystem;
using test_support::shell_quote;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

KeyPair make_key_pair(const fs::path& folder, const std::string& name) {
  KeyPair keys{folder / (name + ".pub"), folder / (name + ".key"), {}, {}};
  const auto outcome = test_support::run_command("minisign -G -W -f -p " + shell_quote(keys.public_file) + " -s " +
                                                 shell_quote(keys.secret_file) + " >/dev/null 2>&1");
  if (outcome.status != 0) throw std::runtime_error("minisign -G failed");
  keys.public_text = read_text(keys.public_file);
  const std::string& text = keys.public_text;
  // The whole text of the public-key file is encoded, its comment line included, not just the key.
  keys.configured_key = util::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return keys;
}

std::string sign_file(const KeyPair& keys, const fs::path& file, bool legacy, const std::string& trusted_comment) {
  const fs::path signature = file.string() + ".minisig";
  // No error if there is none; a signature from an earlier call must not be taken for the new one.
  fs::remove(signature);
  const auto outcome = test_support::run_command("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                                 shell_quote(keys.secret_file) + " -m " + shell_quote(file) + " -x " +
                                                 shell_quote(signature) + " -t " + shell_quote(trusted_comment) +
                                                 " </dev/null >/dev/null 2>&1");
  if (outcome.status != 0) throw std::runtime_error("minisign -S failed");
  return read_text(signature);
}

TempFolder::TempFolder() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and the path is taken after
  // the call.
  std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // With an error code remove_all does not throw for file system errors, which would end the
  // program in a destructor.
  std::error_code error;
  fs::remove_all(path_, error);
}

// The order of the members matters: folder is declared first, so it exists before minisign writes
// keys into it and is removed last.
UpdateWorkspace::UpdateWorkspace()
    : keys(make_key_pair(folder.path(), "release")),
      other(make_key_pair(folder.path(), "other")),
      image(folder.path() / "apps" / "Quelmar-Mail.AppImage") {
  fs::create_directory(image.parent_path());
  write_text(image, "altes Programm");
  fs::permissions(image, fs::perms(0700));
}

}  // namespace updater_test
