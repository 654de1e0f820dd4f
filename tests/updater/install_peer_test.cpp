// Installing signed packages: application images replaced in place, Debian
// packages handed to the installer with an argument vector, the restart into
// the new program once this process has ended. Keys and signatures are made
// by minisign at test time.
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/command.hpp"
#include "tests/updater/minisign_tool.hpp"

namespace {

namespace fs = std::filesystem;
using updater_test::read_text;
using updater_test::write_text;

// work_ has to stay the first member: folder_, keys_, other_ and image_ are references into it,
// and members are initialised in the order of their declaration.
class InstallPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = folder_.path() / "paket.bin";
    write_text(package_, package_text_);
  }

  updater::PublicKey key() const { return updater::read_configured_key(keys_.configured_key).value(); }
  // Signs package_ as it lies on disk at the time of the call. A test that wants a mismatch
  // changes the file after this call; changing it before would just sign the new bytes.
  updater::Signature signature(const updater_test::KeyPair& keys, bool legacy) const {
    return updater::read_signature_file(updater_test::sign_file(keys, package_, legacy)).value();
  }
  // Comparing the whole listing with the one image name shows that an install leaves no temporary
  // or backup file beside it, whether it succeeded or was refused.
  std::vector<std::string> apps_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path() / "apps")) names.push_back(entry.path().filename());
    return names;
  }

  updater_test::UpdateWorkspace work_;
  const updater_test::TempFolder& folder_ = work_.folder;
  const updater_test::KeyPair& keys_ = work_.keys;
  const updater_test::KeyPair& other_ = work_.other;
  const fs::path& image_ = work_.image;
  fs::path package_;
  std::string package_text_ = "#!/bin/sh\necho neues Programm\n";
};

TEST_F(InstallPeer, AppImageReplacedWithTheSignedBytes) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // The old text is put back in each round; otherwise the second signature kind would find the
    // new program already there and pass without replacing anything.
    write_text(image_, "altes Programm");
    const auto installed = updater::install_appimage(package_, key(), signature(keys_, legacy), image_);
    ASSERT_TRUE(installed) << installed.failure();
    EXPECT_EQ(read_text(image_), package_text_);
    // The untouched image has mode 0700, as the next test expects, so in the first round 0755 can
    // only come from the install.
    EXPECT_EQ(fs::status(image_).permissions(), fs::perms(0755));
    EXPECT_EQ(apps_folder(), std::vector<std::string>{"Quelmar-Mail.AppImage"});
  }
}

TEST_F(InstallPeer, AppImageUntouchedWhenTheSignatureFails) {
  struct Case {
    const char* name;
    std::function<void(updater::Signature&)> spoil;
    bool other_key;
    bool flip_package;
  };
  // Each case breaks a different check: the package's own signature, the match of the key, and the
  // signature that covers the trusted comment. The comment is edited after parsing, so the file's
  // form plays no part.
  const std::vector<Case> cases = {
      {"flipped package byte", nullptr, false, true},
      {"another key", nullptr, true, false},
      {"edited trusted comment", [](updater::Signature& s) { s.trusted_comment += " "; }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the change of an earlier case, so that each signature is made over the good package.
    write_text(package_, package_text_);
    updater::Signature sig = signature(c.other_key ? other_ : keys_, false);
    // The cases without an edit hold an empty std::function, and calling one would throw
    // std::bad_function_call.
    if (c.spoil) c.spoil(sig);
    // Comes after signing, so the signature still covers the text without the added "!".
    if (c.flip_package) write_text(package_, "#!/bin/sh\necho neues Programm!\n");
    EXPECT_FALSE(updater::install_appimage(package_, key(), sig, image_));
    EXPECT_EQ(read_text(image_), "altes Programm");
    EXPECT_EQ(fs::status(image_).permissions(), fs::perms(0700));
    EXPECT_EQ(apps_folder(), std::vector<std::string>{"Quelmar-Mail.AppImage"});
  }
}

// The installer is found on PATH; here a recording stand-in of it that
// writes one argument per line.
class DebInstall : public InstallPeer {
 protected:
  void SetUp() override {
    // Must run first: it writes package_, which is copied to deb_ below.
    InstallPeer::SetUp();
    bin_ = folder_.path() / "bin";
    fs::create_directory(bin_);
    record_ = folder_.path() / "installer-args";
    // The script writes its record before it exits, so even a run with a failing status leaves the
    // file, and a missing file means that it was not run.
    write_text(bin_ / "pkexec", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record_.string() +
                                    "'\nexit ${INSTALLER_STATUS:-0}\n");
    fs::permissions(bin_ / "pkexec", fs::perms(0755));
    old_path_ = std::getenv("PATH");
    // The folder goes in front, so this pkexec is found before an installed one, while the other
    // tools the tests need stay reachable through the old PATH.
    setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    auto folder = updater::PrivateFolder::create();
    ASSERT_TRUE(folder);
    // Held in an optional because the folder is made only during set-up; it has to outlive the
    // test body, since deb_ lies in it.
    private_.emplace(std::move(folder.value()));
    // A shell that parsed this name would split it at the spaces, run `touch boom` after the
    // semicolon and expand $(id). Passed as one argument, it arrives unchanged.
    deb_ = private_->path() / "paket; touch boom $(id).deb";
    fs::copy_file(package_, deb_);
  }
  // The environment belongs to the whole process, so a leftover PATH or status would reach later
  // tests.
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("INSTALLER_STATUS");
  }
  fs::path bin_;
  fs::path record_;
  fs::path deb_;
  std::string old_path_;
  std::optional<updater::PrivateFolder> private_;
};

TEST_F(DebInstall, InstallerGetsTheArgumentVector) {
  EXPECT_EQ(fs::status(private_->path()).permissions(), fs::perms(0700));
  const auto installed = updater::install_deb(deb_, key(), signature(keys_, false));
  ASSERT_TRUE(installed) << installed.failure();
  // One line per argument: the path fills a single line despite its spaces, so the installer got
  // exactly three arguments.
  EXPECT_EQ(read_text(record_), "dpkg\n-i\n" + deb_.string() + "\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "boom"));
}

TEST_F(DebInstall, BadSignatureNeverRunsTheInstaller) {
  EXPECT_FALSE(updater::install_deb(deb_, key(), signature(other_, false)));
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(DebInstall, InstallerFailureIsReported) {
  // The child inherits this variable, and the script ends with its value. The expected message
  // shows that the status is passed on as 3 and not as a raw wait status.
  setenv("INSTALLER_STATUS", "3", 1);
  const auto installed = updater::install_deb(deb_, key(), signature(keys_, true));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.failure(), "Installation fehlgeschlagen (Status 3)");
}

TEST(PrivateFolder, RemovedWithItsContent) {
  // The path is copied out because the folder object is gone after the inner block, whose end is
  // what triggers the removal.
  fs::path path;
  {
    auto folder = updater::PrivateFolder::create();
    ASSERT_TRUE(folder);
    path = folder.value().path();
    write_text(path / "x", "y");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(CanInstall, OnlyImagesAndDebianPackages) {
  EXPECT_TRUE(updater::can_install(updater::PackageKind::appimage));
  EXPECT_TRUE(updater::can_install(updater::PackageKind::deb));
  for (const auto kind : {updater::PackageKind::rpm, updater::PackageKind::msi, updater::PackageKind::unknown}) {
    const auto refused = updater::can_install(kind);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.failure().starts_with("Diese Installation kann sich nicht selbst aktualisieren"));
  }
}

}  // namespace
