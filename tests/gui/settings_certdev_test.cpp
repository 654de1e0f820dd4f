// The settings tabs "Verschlüsselung" and "Geräte" in the real program: a
// PKCS#12 file made with the openssl tool is chosen in the page, refused with
// a wrong password (the file stays chosen), imported with the right one and
// listed from the native store; the devices the stand-in lists are shown, and
// signing one out reaches the server as the workspace operation and, for an
// app password, as its DELETE.
#include "own_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

class SettingsCertdevTest : public gui_test::OwnIdentityAppTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(make_pki("quelmar-gui-certdev", "make_pki.sh"));
    ASSERT_NO_FATAL_FAILURE(export_identity("smime", "inter.pem"));
    start_server();
    server_->script(
        gui_test::json_rule("GET", "/api/app/bootstrap", 200, json{{"user", "anna@example.org"}}, "", false));
    start_program();
    driver_->set_window_size(1400, 900);
  }

  static json store(const std::string& action, const json& config = json::object()) {
    return gui_test::mail_store(*server_, action, config);
  }

  // The mail store filled with `config`, the mail view open in German and the
  // settings dialog on `tab`.
  static void open_settings(const std::string& tab, json config) {
    config["generate"] = 1;
    store("", config);
    ASSERT_NO_FATAL_FAILURE(gui_test::open_mail_view(*driver_, 0));
    ASSERT_TRUE(gui_test::open_settings(*driver_, tab));
  }

  // Chooses a file named `name` with the bytes of <stem>.p12 on the import's file input.
  static void choose_identity_file(const std::string& name, const std::string& stem) {
    const std::string p12 = util::encode_base64(test_support::read_file_bytes(*dir_ / (stem + ".p12")));
    driver_->execute(R"JS(
      const [name, base64] = arguments;
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const files = new DataTransfer();
      files.items.add(new File([bytes], name, {type: 'application/x-pkcs12'}));
      const input = document.querySelector('[data-qm-cert-file]');
      input.files = files.files;
      input.dispatchEvent(new Event('change', {bubbles: true}));
    )JS",
                     json::array({name, p12}));
  }

  static int count(const std::string& selector) {
    return driver_->execute("return document.querySelectorAll(arguments[0]).length", json::array({selector}))
        .get<int>();
  }

  // The bodies of the page's requests `method` `path` logged from entry `from` on.
  static std::vector<json> logged_bodies(std::size_t from, const std::string& method, const std::string& path) {
    std::vector<json> found;
    const json log = server_->log();
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i]["method"] != method || log[i]["path"] != path) continue;
      found.push_back(json::parse(test_support::base64_decode(log[i]["body_b64"].get<std::string>()), nullptr, false));
    }
    return found;
  }
};

TEST_F(SettingsCertdevTest, AnIdentityFileIsRefusedWithAWrongPasswordAndImportedWithTheRightOne) {
  ASSERT_NO_FATAL_FAILURE(
      open_settings("crypto", {{"secure", {{"certificate", {{"subject", "CN=Anna"}, {"validTo", "2027-03-01"}}}}}}));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-crypto]"));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-server-cert]"), "CN=Annagültig bis 1. März 2027");
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-cert-fetch]"), "Aus Sealpost holen");
  EXPECT_EQ(count("[data-qm-device-cert]"), 0);
  EXPECT_EQ(gui_test::serious_accessibility_faults(*driver_, "[data-qm-settings-panel=crypto]"),
            std::vector<std::string>());

  // The file's name ends in upper case: it still goes as a PKCS#12 file.
  driver_->click("[data-qm-cert-choose]");
  ASSERT_NO_FATAL_FAILURE(choose_identity_file("Anna.P12", "smime"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-cert-file-name]", "Anna.P12"));
  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-cert-password]", "falsch"));
  driver_->click("[data-qm-cert-add]");
  ASSERT_TRUE(
      gui_test::wait_for_text(*driver_, "[data-qm-cert-import-error]", "Die Datei oder das Kennwort stimmt nicht."));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-cert-file-name]"), "Anna.P12");
  EXPECT_EQ(command("certs/list")["certificates"], json::array());

  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-cert-password]", identity_password));
  driver_->click("[data-qm-cert-add]");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-device-cert]"))
      << gui_test::text_of(*driver_, "[data-qm-crypto]");
  const json listed = command("certs/list")["certificates"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const std::string entry = "[data-qm-device-cert='" + listed[0]["fingerprint"].get<std::string>() + "']";
  const std::string shown = gui_test::text_of(*driver_, entry);
  EXPECT_NE(shown.find("anna@example.org"), std::string::npos) << shown;
  EXPECT_NE(shown.find("gültig bis"), std::string::npos) << shown;
  // The choice and the password are gone; a new file can be chosen.
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-cert-file-name]"));
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-cert-choose]"));

  driver_->click(entry + " button");
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-device-cert]').length === 0"));
  EXPECT_EQ(command("certs/list")["certificates"], json::array());
}

TEST_F(SettingsCertdevTest, DevicesOfTheServerAreShownAndSignedOut) {
  const json devices = json::array({{{"id", "d1"},
                                     {"name", "Arbeitsrechner"},
                                     {"platform", "windows"},
                                     {"status", "active"},
                                     {"lastSeenAt", "2026-12-01T08:00:00Z"}},
                                    {{"id", "d2"}, {"platform", "ios"}, {"status", "pending"}}});
  const json passwords =
      json::array({{{"id", "ap1"}, {"description", "Thunderbird zu Hause"}, {"createdAt", "2026-11-02T10:00:00Z"}}});
  ASSERT_NO_FATAL_FAILURE(
      open_settings("devices", {{"accountSettings", {{"devices", devices}, {"appPasswords", passwords}}}}));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-app-device=d2]"));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-app-device=d1] span"), "ArbeitsrechnerZuletzt aktiv am 1.12.2026");
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-app-device=d2] span"), "iPhoneWartet auf Freigabe");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-password-device=ap1]"));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-password-device=ap1] span"), "Thunderbird zu Hause");

  // The server settings of other mail programs, each value with its copy button.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-setup-section=server] button"));
  driver_->click("[data-qm-setup-section=server] button");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-setup-value=IMAP]"));
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-setup-value=IMAP] code").find(":993 (SSL/TLS)"), std::string::npos);
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-setup-value=Benutzername] code"), "anna@example.org");

  EXPECT_EQ(gui_test::serious_accessibility_faults(*driver_, "[data-qm-settings-panel=devices]"),
            std::vector<std::string>());

  // The page has settled: what follows is the sign-outs alone.
  const std::size_t from = server_->log().size();
  driver_->click("[data-qm-app-device=d1] button");
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-app-device=d1]')"));
  EXPECT_EQ(store("state")["accountSettings"]["revoked"], json::array({"d1"}));
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-app-device=d2]"));

  driver_->click("[data-qm-password-device=ap1] button");
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-password-device=ap1]')"));
  EXPECT_EQ(logged_bodies(from, "DELETE", "/api/security/app-passwords"), std::vector<json>({json{{"id", "ap1"}}}));
  EXPECT_EQ(store("state")["accountSettings"]["appPasswords"], json::array());
}

}  // namespace
