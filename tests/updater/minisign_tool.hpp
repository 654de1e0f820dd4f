#pragma once
// Test support: keys and signatures made by Debian's minisign in a folder of
// the test.
#include <filesystem>
#include <string>

namespace updater_test {

struct KeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_text;     // the public-key file
  std::string configured_key;  // its standard base64, as the program is configured
};

// A new key pair without a password (minisign -G -W) in the folder under the
// given name.
KeyPair make_key_pair(const std::filesystem::path& folder, const std::string& name);

// The signature file's text for the file (minisign -S, with -l for the
// legacy "Ed" kind).
std::string sign_file(const KeyPair& keys, const std::filesystem::path& file, bool legacy,
                      const std::string& trusted_comment = "Quelmar Mail Test");

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

// A fresh folder under the temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What the install tests start from: a folder with two key pairs, "release"
// (the configured one) and "other", and an application image
// apps/Quelmar-Mail.AppImage holding "altes Programm" with mode 0700.
struct UpdateWorkspace {
  UpdateWorkspace();
  TempFolder folder;
  KeyPair keys;
  KeyPair other;
  std::filesystem::path image;
};

}  // namespace updater_test
