// The certificate and key commands on a real store: PKCS#12 files written by
// the openssl tool, keys made by gpg, and deliveries from the HTTPS stand-in
// sealed by npm @hpke/core to the device key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "commands/dispatch.hpp"
#include "device/device_store.hpp"
#include "gate/gate.hpp"
#include "offline/accounts.hpp"
#include "server/url.hpp"
#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/state_fixture.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path material;  // PKI and keys for the whole suite

// A file that cannot be opened gives an empty string and no error, so a missing key file shows
// only in the comparison that uses it.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// PKCS#12 is binary, and a JSON string must be valid UTF-8, so the file travels as base64.
std::string p12_base64(const std::string& name) {
  const std::string bytes = read_text(material / (name + ".p12"));
  return util::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Quoting makes the command one argument of sh, so pipes and && work inside it. Error output is
// mixed into the result and the exit status is dropped, so callers notice a failure only by the
// text.
std::string shell(const std::string& command) {
  return test_support::run_command("sh -c " + test_support::shell_quote(command) + " 2>&1", 120).out;
}

// Keys and certificates are slow to make and only read by the tests, so the suite shares one set;
// the state is made anew for each test.
class CertsPeerTest : public test_support::StandInTest {
 protected:
  static void SetUpTestSuite() {
    StandInTest::SetUpTestSuite();
    material = test_support::make_test_pki("quelmar-certs");
    ASSERT_EQ(
        test_support::run_command(
            std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/openpgp/make_keys.sh " + material.string() + " 2>&1", 120)
            .status,
        0);
    // Three cases: anna.p12 has key, certificate and intermediate, nokeys.p12 has a certificate
    // without its key, and bert.p12 has a pair with another password. The commands are chained, so
    // if one fails the later files are missing.
    shell("cd " + material.string() +
          " && openssl pkcs12 -export -inkey smime.key -in smime.pem -certfile inter.pem -passout pass:geheim"
          " -out anna.p12 && openssl pkcs12 -export -nokeys -in smime.pem -passout pass:x -out nokeys.p12"
          " && openssl pkcs12 -export -inkey noeku.key -in noeku.pem -passout pass:bert -out bert.p12");
  }
  static void TearDownTestSuite() {
    fs::remove_all(material);
    StandInTest::TearDownTestSuite();
  }

  void SetUp() override {
    StandInTest::SetUp();
    state_ = test_support::make_state(dir_, server_url());
    ASSERT_TRUE(state_);
  }
  void TearDown() override {
    state_.reset();
    StandInTest::TearDown();
  }

  // Calls the dispatcher directly and returns the body. Refusals also come with status 200, so the
  // outcome is in the text alone. EXPECT is used because ASSERT cannot return from a function with
  // a result.
  std::string post(std::string_view name, const json& body = json::object()) {
    const std::string text = body.dump();
    const api::LocalReply reply = commands::dispatch(*state_, "POST", "/app/" + std::string(name),
                                                     std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(reply.status, 200);
    return std::string(reply.body.begin(), reply.body.end());
  }
  // Reads the database file with the sqlite tool, so the checks see what was really written and
  // not what the commands report.
  std::string cli(const std::string& statement) {
    return test_support::sqlite_cli((dir_ / "offline.db").string(), statement);
  }

  std::shared_ptr<api::State> state_;
};

TEST_F(CertsPeerTest, ImportListRemove) {
  EXPECT_EQ(post("certs/list"), R"({"certificates":[]})");
  // Refusals store nothing.
  EXPECT_EQ(post("certs/import", {{"p12", p12_base64("anna")}, {"password", "falsch"}}),
            R"({"error":"unreadable","ok":false})");
  // The password is right here, so the file opens and the lacking key gets an error of its own.
  EXPECT_EQ(post("certs/import", {{"p12", p12_base64("nokeys")}, {"password", "x"}}),
            R"({"error":"no_key","ok":false})");
  EXPECT_EQ(post("certs/import", {{"p12", "kein base64!"}}), R"({"error":"unreadable","ok":false})");
  EXPECT_EQ(post("certs/import"), R"({"error":"unreadable","ok":false})");
  EXPECT_EQ(post("certs/import", {{"asc", "kaputt"}}), R"({"error":"unreadable","ok":false})");
  // A wrong password is told apart for an OpenPGP key, while the PKCS#12 file above answers only
  // "unreadable".
  EXPECT_EQ(post("certs/import", {{"asc", read_text(material / "ed.sec.asc")}, {"password", "falsch"}}),
            R"({"error":"password","ok":false})");
  // Counts cannot be negative, so a sum of 0 proves all three tables empty.
  EXPECT_EQ(
      cli("select (select count(*) from certs) + (select count(*) from pgp_keys) + (select count(*) from peer_pgp)"),
      "0");
  // A public key while no account is current: ok, nothing stored.
  EXPECT_EQ(post("certs/import", {{"asc", read_text(material / "rsa.pub.asc")}}),
            R"({"email":"anna@example.org","ok":true,"secret":false})");
  EXPECT_EQ(cli("select count(*) from peer_pgp"), "0");

  EXPECT_EQ(post("certs/import", {{"p12", p12_base64("anna")}, {"password", "geheim"}}),
            R"({"email":"anna@example.org","ok":true})");
  EXPECT_EQ(post("certs/import", {{"asc", read_text(material / "ed.sec.asc")}, {"password", "geheim"}}),
            R"({"email":"bert@example.org","ok":true,"secret":true})");
  // openssl prints the fingerprint as "name=AA:BB:..."; the pipe keeps what follows the equals
  // sign, drops colons and the line end, and lowers the letters, so AA:BB becomes aabb as in the
  // list.
  const std::string fingerprint = shell("openssl x509 -in " + (material / "smime.pem").string() +
                                        " -noout -fingerprint -sha256 | cut -d= -f2 | tr -d ':\\n' | tr A-F a-f");
  // The end date as Unix seconds, worked out by date independently of the code under test. The
  // output ends with a line break, which the comparison below cuts off.
  const std::string valid_to = shell("date -u +%s -d \"$(openssl x509 -in " + (material / "smime.pem").string() +
                                     " -noout -enddate | cut -d= -f2)\"");
  // The first 40 characters are the fingerprint in hex; anything after them, such as a line break,
  // is left out.
  const std::string pgp_fingerprint = util::ascii_lower(read_text(material / "ed.fpr").substr(0, 40));
  EXPECT_EQ(post("certs/list"), R"({"certificates":[{"email":"anna@example.org","fingerprint":")" + fingerprint +
                                    R"(","kind":"smime","retired":false,"subject":"O=Firma,CN=Anna","validTo":)" +
                                    valid_to.substr(0, valid_to.size() - 1) +
                                    R"(},{"email":"bert@example.org","fingerprint":")" + pgp_fingerprint +
                                    R"(","kind":"pgp","subject":"bert@example.org","validTo":0}]})");
  // Nothing secret lies on disk in the clear.
  const std::string dump = cli(".dump");
  EXPECT_EQ(dump.find("geheim"), std::string::npos);
  EXPECT_EQ(dump.find("PRIVATE KEY"), std::string::npos);

  EXPECT_EQ(post("certs/system", {{"fingerprint", fingerprint}}), R"({"ok":false})");
  EXPECT_EQ(post("certs/remove"), R"({"ok":true})");
  EXPECT_EQ(post("certs/remove", {{"fingerprint", fingerprint}}), R"({"ok":true})");
  // One command removes both kinds, told apart by nothing but the fingerprint.
  EXPECT_EQ(post("certs/remove", {{"fingerprint", pgp_fingerprint}}), R"({"ok":true})");
  EXPECT_EQ(post("certs/list"), R"({"certificates":[]})");
}

// The server's delivery: items sealed by @hpke/core to this device's key.
std::pair<std::string, std::string> seal(const device::DeviceKey& key, const std::string& plaintext) {
  // 04 marks an uncompressed curve point, followed by x and then y, all in hex.
  const std::string point = "04" + util::encode_hex(device::public_x(key)) + util::encode_hex(device::public_y(key));
  // The plaintext is passed as hex, so no quote or line break in the JSON can upset the shell. The
  // context text must match the one the device opens with, or no item would open.
  const std::string out =
      shell("node " + std::string(QUELMAR_SOURCE_DIR) + "/tests/device/hpke_seal/seal.mjs " + point +
            " ezrkssf-ubgd-rmqh-o8 " +
            util::encode_hex(std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size())));
  // The script must print the encapsulated key and then the ciphertext as two hex words; any
  // warning before them would be taken for the first.
  std::istringstream words(out);
  std::string enc, ciphertext;
  words >> enc >> ciphertext;
  // From hex to bytes to the form used in the delivery: "ff" is the single byte 255 and becomes a
  // text starting with "_w".
  const auto to_url = [](const std::string& hex) { return util::encode_base64url(*util::decode_hex(hex)); };
  return {to_url(enc), to_url(ciphertext)};
}

json rule(int status, const std::string& body) {
  return {{"method", "POST"}, {"path", "/api/app/keys"},
          {"status", status}, {"headers", json::array({json::array({"Content-Type", "application/json"})})},
          {"body", body},     {"times", 1}};
}

TEST_F(CertsPeerTest, FetchStoresWhatOpens) {
  // The device key is looked up by the server's address as text, so it has to be formed from the
  // gate's own URL to find the key that the fetch will use.
  const std::string server_text = server::url_text(gate::server_url(*state_->gate));
  const device::SharedDeviceKey key = device::device_signing_key(*state_->store, server_text);
  const device::SharedDeviceKey other = device::create_device_key();
  const auto good = seal(*key, json{{"p12", p12_base64("anna")}, {"password", "geheim"}}.dump());
  // Sealed to a key this device does not have, so the envelope itself stays shut.
  const auto foreign = seal(*other, json{{"p12", p12_base64("bert")}, {"password", "bert"}}.dump());
  // Here the envelope opens, but the PKCS#12 file inside does not: its password is "bert".
  const auto wrong_password = seal(*key, json{{"p12", p12_base64("bert")}, {"password", "nein"}}.dump());
  const auto key_item = seal(*key, json{{"armored", read_text(material / "rsa.sec.asc")}, {"password", ""}}.dump());
  // Seven items, of which two can be stored: the first certificate and the first key. The others
  // have a foreign key, a wrong password, a number as enc, no object at all, and an altered enc.
  // One bad item must not stop those after it, hence "added":2.
  const json delivery = {
      {"certificates", json::array({{{"enc", good.first}, {"ciphertext", good.second}, {"retired", true}},
                                    {{"enc", foreign.first}, {"ciphertext", foreign.second}},
                                    {{"enc", wrong_password.first}, {"ciphertext", wrong_password.second}},
                                    {{"enc", 7}, {"ciphertext", good.second}},
                                    "kein Objekt"})},
      {"pgp", json::array({{{"enc", key_item.first}, {"ciphertext", key_item.second}},
                           {{"enc", key_item.first + "A"}, {"ciphertext", key_item.second}}})}};
  server_->script(rule(200, delivery.dump()));
  EXPECT_EQ(post("certs/fetch"), R"({"added":2,"ok":true})");
  const json sent = server_->log().back();
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(sent["path"], "/api/app/keys");
  EXPECT_EQ(test_support::base64_decode(sent["body_b64"].get<std::string>()), "{}");
  // Header names are compared without regard to case, since HTTP allows either spelling.
  bool json_type = false;
  for (const json& header : sent["headers"]) {
    if (util::ascii_lower(header[0].get<std::string>()) == "content-type") json_type = header[1] == "application/json";
  }
  EXPECT_TRUE(json_type) << sent.dump();
  const json listed = json::parse(post("certs/list"))["certificates"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["email"], "anna@example.org");
  // The mark comes from the delivery; a certificate imported by hand is listed with false.
  EXPECT_EQ(listed[0]["retired"], true);
  EXPECT_EQ(listed[1]["kind"], "pgp");

  // An error text from the server is passed on to the page. A body that is not JSON, or an error
  // that is a number, becomes the general "server" instead, as the next two cases show.
  server_->script(rule(403, R"({"error":"forbidden"})"));
  EXPECT_EQ(post("certs/fetch"), R"({"error":"forbidden","ok":false})");
  server_->script(rule(500, "kaputt"));
  EXPECT_EQ(post("certs/fetch"), R"({"error":"server","ok":false})");
  server_->script(rule(403, R"({"error":7})"));
  EXPECT_EQ(post("certs/fetch"), R"({"error":"server","ok":false})");

  // With the store keyed to the local account the fetch is refused with a reason of its own,
  // before any answer is scripted for it.
  offline::rekey_store(*state_->store, offline::local_account);
  EXPECT_EQ(post("certs/fetch"), R"({"error":"local","ok":false})");
}

}  // namespace
