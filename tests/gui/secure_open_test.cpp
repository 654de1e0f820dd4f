// The real program opens signed and encrypted mail (made by `openssl cms`)
// that the stand-in serves as blobs, through the local command the page
// calls; the own identity comes in through the page's import command, and a
// revoked signer is found in the list the stand-in's plain-HTTP listener
// serves.
#include <gtest/gtest.h>

#include <fstream>

#include "own_identity.hpp"
#include "pages/app_shell.hpp"

namespace {

using nlohmann::json;
namespace app_shell = gui_test::app_shell;

class SecureOpenTest : public gui_test::OwnIdentityAppTest {
 protected:
  static void SetUpTestSuite() {
    start_server();
    ASSERT_NO_FATAL_FAILURE(
        make_pki("quelmar-gui-secure-open", "make_mail_pki.sh", "LIST_URL=" + server_->crl_base_url() + "/crl/list"));
    std::ofstream(*dir_ / "body.eml", std::ios::binary) << "Content-Type: text/plain\r\n\r\nHallo aus Bonn\r\n";
    ASSERT_NO_FATAL_FAILURE(export_identity("own1", "root.pem"));
    for (const char* step : {"cms -sign -in body.eml -signer anna.pem -inkey anna.key -out signed.eml",
                             "cms -encrypt -aes256 -in signed.eml -out encrypted.eml own1.pem",
                             "cms -sign -in body.eml -signer gone.pem -inkey gone.key -out gone.eml"}) {
      ASSERT_NO_FATAL_FAILURE(openssl(step));
    }
    std::filesystem::copy_file(*dir_ / "list.der", server_->state_dir() / "crl" / "list");
    start_program();
  }

  // The stand-in answers GET /api/blob/ID with the file's bytes.
  static void serve_blob(const std::string& id, const std::string& file) {
    server_->script({{"method", "GET"},
                     {"path", "/api/blob/" + id},
                     {"status", 200},
                     {"headers", json::array({json::array({"Content-Type", "application/octet-stream"})})},
                     {"body_b64", util::encode_base64(test_support::read_file_bytes(*dir_ / file))}});
  }
};

TEST_F(SecureOpenTest, SignedAndEncryptedMailFromTheServer) {
  ASSERT_TRUE(app_shell::shown(*driver_));
  ASSERT_EQ(import_identity("own1"), json({{"email", "eins@example.org"}, {"ok", true}}));
  serve_blob("m-signed", "signed.eml");
  serve_blob("m-encrypted", "encrypted.eml");

  const json signed_only =
      command("smime/open", {{"blobId", "m-signed"}, {"accountId", "a1"}, {"from", "anna@example.org"}});
  EXPECT_EQ(signed_only["signed"], true) << signed_only.dump();
  EXPECT_EQ(signed_only["encrypted"], false);
  EXPECT_EQ(signed_only["signatureValid"], true);
  EXPECT_EQ(signed_only["signerEmail"], "anna@example.org");
  EXPECT_EQ(signed_only["text"], "Hallo aus Bonn\r\n");

  const json encrypted =
      command("smime/open", {{"blobId", "m-encrypted"}, {"accountId", "a1"}, {"from", "anna@example.org"}});
  EXPECT_EQ(encrypted["encrypted"], true) << encrypted.dump();
  EXPECT_EQ(encrypted["signatureValid"], true);
  EXPECT_EQ(encrypted["text"], "Hallo aus Bonn\r\n");

  // The blobs were asked for on the server, for the account the page named.
  int asked = 0;
  for (const json& entry : server_->log()) {
    const std::string path = entry["path"];
    if (entry["method"] == "GET" && path.starts_with("/api/blob/m-") && path.find("account=a1") != std::string::npos) {
      ++asked;
    }
  }
  EXPECT_EQ(asked, 2);

  // A signer the list names: revoked, never valid. The command waits for the
  // list only so long; a later open finds it in the cache.
  serve_blob("m-gone", "gone.eml");
  json gone = json::object();
  for (int i = 0; i < 10 && gone.value("signatureRevoked", false) == false; ++i) {
    gone = command("smime/open", {{"blobId", "m-gone"}, {"from", "gone@example.org"}});
  }
  EXPECT_EQ(gone["signatureRevoked"], true) << gone.dump();
  EXPECT_EQ(gone["signatureValid"], false);

  // No blob on the server: the command's own error.
  EXPECT_EQ(command("smime/open", {{"blobId", "m-missing"}}), json({{"error", "unavailable"}}));
}

}  // namespace
