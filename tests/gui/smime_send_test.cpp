// The real program sends a signed and encrypted mail that the page hands to
// the local command: the own identity comes in through the page's import,
// the recipients' certificates from the server. The copy the server received
// opens with `openssl cms` for every recipient's key and for the sender's
// own, its signature verifies against the test CA, and the Bcc recipient is
// named only in the submission's envelope.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "own_identity.hpp"
#include "pages/app_shell.hpp"
#include "util/text.hpp"

namespace {

using nlohmann::json;
namespace app_shell = gui_test::app_shell;

class SmimeSendTest : public gui_test::OwnIdentityAppTest {
 protected:
  static void SetUpTestSuite() {
    start_server();
    ASSERT_NO_FATAL_FAILURE(make_pki("quelmar-gui-smime-send", "make_mail_pki.sh"));
    ASSERT_NO_FATAL_FAILURE(export_identity("anna", "root.pem"));
    gui_test::mail_store(*server_, "");  // the identity "id1" of anna@example.org
    start_program();
  }

  static std::string read_text(const std::string& file) {
    std::ifstream in(*dir_ / file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The lines of `text` that begin a Bcc field, in any case.
  static int bcc_lines(const std::string& text) {
    int found = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.size() >= 4 && util::ascii_equal_ignoring_case(line.substr(0, 4), "bcc:")) ++found;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return found;
  }

  // One JMAP batch to the stand-in's mail store, as another client of the
  // server sends it; the answer's method responses.
  static json server_batch(const json& calls) {
    test_support::HttpRequest request;
    request.method = "POST";
    request.url = "/api/jmap";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json{{"calls", calls}}.dump();
    const test_support::HttpResponse answer = server_->request(request);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body, nullptr, false)["methodResponses"];
  }
};

TEST_F(SmimeSendTest, SignedAndEncryptedMailReachesTheServerForEveryRecipient) {
  ASSERT_TRUE(app_shell::shown(*driver_));
  ASSERT_NO_FATAL_FAILURE(sign_in("vek_session=anna1", "anna@example.org"));
  ASSERT_EQ(import_identity("anna"), json({{"email", "anna@example.org"}, {"ok", true}}));

  // The server knows the certificates of both recipients; the program has
  // none of them yet.
  const auto der = [](const std::string& name) {
    return util::encode_base64(test_support::read_file_bytes(*dir_ / (name + ".der")));
  };
  server_->recipient_certs(json::array({{{"email", "fremd@example.org"}, {"der", der("stranger")}},
                                        {{"email", "zwei@example.org"}, {"der", der("own2")}}}));
  EXPECT_EQ(command("certs/check", {{"from", "anna@example.org"}, {"to", {"fremd@example.org", "zwei@example.org"}}}),
            json({{"missing", json::array()}, {"own", true}}));
  EXPECT_EQ(server_->recipient_cert_requests(), json::array({{"fremd@example.org", "zwei@example.org"}}));

  const json email = {{"from", {{{"name", "Anna Berg"}, {"email", "anna@example.org"}}}},
                      {"to", {{{"name", "Fremd"}, {"email", "fremd@example.org"}}}},
                      {"bcc", {{{"email", "zwei@example.org"}}}},
                      {"subject", "Quartalszahlen"},
                      {"textBody", {{{"partId", "t"}, {"type", "text/plain"}}}},
                      {"bodyValues", {{"t", {{"value", "Die Zahlen des Quartals liegen bei."}}}}}};
  EXPECT_EQ(command("smime/send",
                    {{"email", email}, {"sign", true}, {"encrypt", true}, {"sentId", "sent"}, {"identityId", "id1"}}),
            json({{"ok", true}, {"queued", false}}));

  // The submission goes to both recipients, the Bcc one included.
  const json state = gui_test::mail_store(*server_, "state");
  ASSERT_EQ(state["submissions"].size(), 1u) << state.dump();
  const json& submission = state["submissions"][0];
  EXPECT_EQ(submission["identityId"], "id1");
  EXPECT_EQ(submission["envelope"],
            json({{"mailFrom", {{"email", "anna@example.org"}}},
                  {"rcptTo", {{{"email", "fremd@example.org"}}, {{"email", "zwei@example.org"}}}}}));
  const std::string mail = submission["emailId"];
  EXPECT_EQ(state["mails"][mail]["mailboxIds"], json({{"sent", true}}));
  EXPECT_EQ(state["mails"][mail]["keywords"], json({{"$seen", true}}));

  // The server's copy of the submitted mail, read back as its blob.
  const json got = server_batch(json::array({{"Email/get", {{"ids", {mail}}, {"properties", {"blobId"}}}, "g"}}));
  test_support::HttpRequest blob;
  blob.url = "/api/blob/" + got[0][1]["list"][0]["blobId"].get<std::string>();
  const test_support::HttpResponse copy = server_->request(blob);
  ASSERT_EQ(copy.status, 200);
  std::ofstream(*dir_ / "sent.eml", std::ios::binary) << copy.body;
  EXPECT_EQ(bcc_lines(copy.body), 0) << copy.body.substr(0, 600);
  EXPECT_NE(copy.body.find("Subject: Quartalszahlen"), std::string::npos) << copy.body.substr(0, 600);

  // Each recipient, and the sender, opens it; inside is Anna's signature.
  for (const std::string reader : {"stranger", "own2", "anna"}) {
    SCOPED_TRACE(reader);
    ASSERT_NO_FATAL_FAILURE(openssl("cms -decrypt -in sent.eml -recip " + reader + ".pem -inkey " + reader +
                                    ".key -out " + reader + ".inner.eml"));
    EXPECT_EQ(bcc_lines(read_text(reader + ".inner.eml")), 0);
    ASSERT_NO_FATAL_FAILURE(openssl("cms -verify -in " + reader + ".inner.eml -CAfile root.pem -signer " + reader +
                                    ".signer.pem -out " + reader + ".text"));
    EXPECT_NE(read_text(reader + ".text").find("Die Zahlen des Quartals liegen bei."), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(
        openssl("x509 -in " + reader + ".signer.pem -noout -subject -email -out " + reader + ".signer.txt"));
    EXPECT_NE(read_text(reader + ".signer.txt").find("anna@example.org"), std::string::npos)
        << read_text(reader + ".signer.txt");
  }
}

}  // namespace
