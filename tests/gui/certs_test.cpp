// The real program imports an own S/MIME identity (a PKCS#12 file written by
// the openssl tool) through the page's command and lists it, also after a
// restart: the sealed row opens again with the keyring's vault key.
#include <gtest/gtest.h>

#include <filesystem>

#include "page_helpers.hpp"
#include "pages/app_shell.hpp"
#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"
#include "util/base64.hpp"

namespace {

using nlohmann::json;
namespace app_shell = gui_test::app_shell;

class CertsTest : public gui_test::StandInAppTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(test_support::make_test_pki("quelmar-gui-certs"));
    const std::string folder = dir_->string();
    ASSERT_EQ(test_support::run_command("openssl pkcs12 -export -inkey " + folder + "/smime.key -in " + folder +
                                        "/smime.pem -certfile " + folder + "/inter.pem -passout pass:geheim -out " +
                                        folder + "/anna.p12").status,
              0);
    start_server();
    start_program();
  }
  static void TearDownTestSuite() {
    StandInAppTest::TearDownTestSuite();
    gui_test::program_ended();
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static inline std::filesystem::path* dir_ = nullptr;
};

TEST_F(CertsTest, ImportedIdentityIsListedAlsoAfterARestart) {
  ASSERT_TRUE(app_shell::shown(*driver_));
  const std::vector<std::uint8_t> p12 = test_support::read_file_bytes(*dir_ / "anna.p12");
  EXPECT_EQ(command("certs/import", {{"p12", util::encode_base64(p12)}, {"password", "falsch"}}),
            json({{"error", "unreadable"}, {"ok", false}}));
  EXPECT_EQ(command("certs/import", {{"p12", util::encode_base64(p12)}, {"password", "geheim"}}),
            json({{"email", "anna@example.org"}, {"ok", true}}));
  const json listed = command("certs/list")["certificates"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["email"], "anna@example.org");
  EXPECT_EQ(listed[0]["kind"], "smime");
  EXPECT_EQ(listed[0]["subject"], "O=Firma,CN=Anna");

  driver_.reset();  // closes the window, which ends the program
  ASSERT_TRUE(gui_test::program_ended());
  start_program();
  ASSERT_TRUE(app_shell::shown(*driver_));
  EXPECT_EQ(command("certs/list")["certificates"], listed);
  EXPECT_EQ(command("certs/remove", {{"fingerprint", listed[0]["fingerprint"]}}), json({{"ok", true}}));
  EXPECT_EQ(command("certs/list")["certificates"], json::array());
}

}  // namespace
