// The real program imports an own S/MIME identity (a PKCS#12 file written by
// the openssl tool) through the page's command and lists it, also after a
// restart: the sealed row opens again with the keyring's vault key.
#include <gtest/gtest.h>

#include "own_identity.hpp"
#include "pages/app_shell.hpp"

namespace {

using nlohmann::json;
namespace app_shell = gui_test::app_shell;

class CertsTest : public gui_test::OwnIdentityAppTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(make_pki("quelmar-gui-certs", "make_pki.sh"));
    ASSERT_NO_FATAL_FAILURE(export_identity("smime", "inter.pem"));
    start_server();
    start_program();
  }
};

TEST_F(CertsTest, ImportedIdentityIsListedAlsoAfterARestart) {
  ASSERT_TRUE(app_shell::shown(*driver_));
  EXPECT_EQ(import_identity("smime", "falsch"), json({{"error", "unreadable"}, {"ok", false}}));
  EXPECT_EQ(import_identity("smime"), json({{"email", "anna@example.org"}, {"ok", true}}));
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
