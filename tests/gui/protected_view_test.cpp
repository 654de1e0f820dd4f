// Signed and encrypted mail (made by `openssl cms`) in the reading pane of
// the real program against the stand-in's mail store: the page has the
// native side open it and shows the security line; trusting an unknown
// issuer's signer turns the line into a valid signature; a mail for a key
// this device does not hold keeps its own body under a red line; a message
// file is opened without account and never offers trust.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "own_identity.hpp"
#include "pages/mail_view.hpp"
#include "util/text.hpp"

namespace {

using nlohmann::json;
namespace mail_view = gui_test::mail_view;

constexpr const char* line = "[data-qm-reading-pane] [data-qm-protected-line]";

class ProtectedViewTest : public gui_test::OwnIdentityAppTest {
 protected:
  static void SetUpTestSuite() {
    start_server();
    server_->script(
        gui_test::json_rule("GET", "/api/app/bootstrap", 200, json{{"user", "anna@example.org"}}, "", false));
    // No identity comes in: the PKI's root is a stranger to this device.
    ASSERT_NO_FATAL_FAILURE(make_pki("quelmar-gui-protected-view", "make_mail_pki.sh"));
    std::ofstream(*dir_ / "body.eml", std::ios::binary) << "Content-Type: text/plain\r\n\r\nHallo aus Bonn\r\n";
    for (const char* step : {"cms -sign -in body.eml -signer stranger.pem -inkey stranger.key -out signed.eml",
                             "cms -encrypt -aes256 -in body.eml -out encrypted.eml own2.pem",
                             "cms -sign -in body.eml -signer anna.pem -inkey anna.key -out anna.eml"}) {
      ASSERT_NO_FATAL_FAILURE(openssl(step));
    }
    start_program();
    driver_->set_window_size(1400, 900);
  }

  // The output of openssl in `file` as a delivered mail (base64): the
  // envelope's header fields (and `extra`, a field without line end) first,
  // in the line ends the tool wrote.
  static std::string delivered(const std::string& file, const std::string& subject,
                               const std::string& from = "Fremd <fremd@example.org>", const std::string& extra = "") {
    const std::vector<std::uint8_t> bytes = test_support::read_file_bytes(*dir_ / file);
    const std::string made(util::as_text(bytes));
    const std::size_t first = made.find('\n');
    const std::string end = first != std::string::npos && first > 0 && made[first - 1] == '\r' ? "\r\n" : "\n";
    const std::string mail = "From: " + from + end + (extra.empty() ? "" : extra + end) +
                             "To: Anna Berg <anna@example.org>" + end + "Subject: " + subject + end +
                             "Date: Mon, 14 Dec 2026 09:00:00 +0100" + end + "Message-ID: <" + file + "@example.org>" +
                             end + made;
    return util::encode_base64(std::vector<std::uint8_t>(mail.begin(), mail.end()));
  }

  static std::string frame_document() {
    const json doc = driver_->execute("const f = document.querySelector(arguments[0]); return f ? f.srcdoc : null;",
                                      json::array({mail_view::mail_frame}));
    return doc.is_string() ? doc.get<std::string>() : "";
  }
};

TEST_F(ProtectedViewTest, AnUnknownIssuerUntilTrustedAMailForAnotherKeyAndAMessageFile) {
  // The server could not look into these; it says so in a field of its own.
  const std::string scan_none = "X-Quelmar-Device-Scan: none";
  gui_test::mail_store(
      *server_, "",
      {{"messages",
        {{{"id", "signiert"}, {"raw_b64", delivered("signed.eml", "Unterschrieben")}, {"minutesAgo", 5}},
         {{"id", "geheim"},
          {"raw_b64", delivered("encrypted.eml", "Verschluesselt", "Fremd <fremd@example.org>", scan_none)},
          {"minutesAgo", 9}},
         {{"id", "datei"},
          {"raw_b64", delivered("anna.eml", "Als Datei", "Anna <anna@example.org>", scan_none)},
          {"minutesAgo", 12}}}}});
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(gui_test::use_german(*driver_));

  // Signed by a certificate under a root this device does not know.
  ASSERT_TRUE(mail_view::open_mail(*driver_, "signiert", "[data-qm-protected-line]"))
      << gui_test::text_of(*driver_, "[data-qm-reading-pane]").substr(0, 300);
  EXPECT_EQ(gui_test::text_of(*driver_, line), "Signiert · Aussteller nicht geprüft");
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-protected-line='untrusted']"));
  EXPECT_NE(frame_document().find("Hallo aus Bonn"), std::string::npos);

  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-reading-pane] [data-qm-protected-details]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-protected-detail]"));
  const std::string detail = gui_test::text_of(*driver_, "[data-qm-protected-detail]");
  EXPECT_EQ(detail.rfind("Ausgestellt von „\u2068", 0), 0u) << detail;
  EXPECT_NE(detail.find("Firma Wurzel RSA"), std::string::npos) << detail;
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-protected-trust]"));
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, line, "Signiert von fremd@example.org"))
      << gui_test::text_of(*driver_, line);
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-protected-trust]"));

  // Encrypted to a certificate whose key is not on this device: the mail's own body stays.
  ASSERT_TRUE(mail_view::open_mail(*driver_, "geheim", "[data-qm-protected-line]"));
  EXPECT_EQ(gui_test::text_of(*driver_, line), "Für diese Mail liegt auf diesem Gerät kein passendes Zertifikat vor.");
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-reading-pane] [data-qm-protected-line='error'][role='alert']"));
  EXPECT_TRUE(gui_test::present(*driver_, mail_view::mail_frame));
  EXPECT_EQ(frame_document().find("Hallo aus Bonn"), std::string::npos);
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-reading-pane] [data-qm-scan-warning]"),
            "Brenlock konnte den Inhalt dieser verschlüsselten Mail nicht prüfen. Öffnen Sie Links und Anhänge nur, "
            "wenn Sie den Absender kennen.");

  // The same kind of mail as a message file: opened, but no trust and no word of the server.
  driver_->navigate("quelmar://localhost/window/datei?blob=blob-datei&name=datei.eml");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-protected-line='untrusted']", 20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 300);
  EXPECT_NE(frame_document().find("Hallo aus Bonn"), std::string::npos);
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-reading-pane] [data-qm-protected-details]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-protected-detail]"));
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-protected-trust]"));
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-scan-warning]"));

  // The native side asked for the blobs without an account: the own one, and none for the file.
  int asked = 0;
  for (const json& entry : server_->log()) {
    const std::string path = entry["path"];
    if (entry["method"] == "GET" && path.starts_with("/api/blob/blob-") && path.find("account=") == std::string::npos &&
        path.find("name=mail") != std::string::npos)
      ++asked;
  }
  EXPECT_GE(asked, 4);
}

}  // namespace
