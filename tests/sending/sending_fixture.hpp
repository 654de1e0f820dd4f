// The set-up of the send path's peer tests: the stand-in as the user's
// server, a signed-in State over a fresh store, S/MIME certificates made by
// tests/secure/smime/make_mail_pki.sh (plus one that expired in 2021, issued with
// `openssl ca`) and OpenPGP keys made by tests/secure/openpgp/make_protect_keys.sh,
// both once per suite.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "offline/accounts.hpp"
#include "offline/certs.hpp"
#include "secure/openpgp/keys.hpp"
#include "session/accounts.hpp"
#include "secure/smime/own_cert.hpp"
#include "secure/smime/trust.hpp"
#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/state_fixture.hpp"
#include "util/base64.hpp"

namespace sending_test {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A monotonic clock the test moves by hand.
struct HandClock {
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
  void advance(std::chrono::seconds by) { now.store(now.load() + by); }
  std::function<std::chrono::steady_clock::time_point()> clock() {
    return [this] { return now.load(); };
  }
};

class SendingTest : public test_support::StandInTest {
 protected:
  static void SetUpTestSuite() { make_suite(true); }
  // The OpenPGP keys (the slow part) only when asked for.
  static void make_suite(bool with_pgp) {
    StandInTest::SetUpTestSuite();
    pki_ = test_support::make_temp_dir("quelmar-sending-pki");
    fs::create_directories(pki_ / "smime");
    fs::create_directories(pki_ / "pgp");
    const std::string source = QUELMAR_SOURCE_DIR;
    const test_support::CommandOutcome smime_made = test_support::run_command(
        source + "/tests/secure/smime/make_mail_pki.sh " + (pki_ / "smime").string() + " 2>&1", 120);
    ASSERT_EQ(smime_made.status, 0) << smime_made.out;
    // "alt@example.org", valid 2020 only, under the same root.
    const std::string expired =
        "cd " + (pki_ / "smime").string() + " && . " + source + "/tests/support/openssl_ca.sh" +
        " && openssl_ca_config db root.pem root.key" +
        " && printf 'serial=%s/db/serial\\n[pol]\\ncommonName=supplied\\n' \"$PWD\" >> db/ca.cnf && echo 01 > "
        "db/serial" +
        " && openssl req -new -key stranger.key -subj /CN=Alt -out alt.csr" +
        " && MAIL=alt@example.org LIST_URL=http://unused/ openssl ca -batch -config db/ca.cnf -policy pol" +
        " -extfile ext.cnf -extensions smime -startdate 20200101000000Z -enddate 20210101000000Z" +
        " -notext -in alt.csr -out alt.pem && openssl x509 -in alt.pem -outform DER -out alt.der";
    const test_support::CommandOutcome expired_made =
        test_support::run_command("sh -c " + test_support::shell_quote(expired) + " 2>&1", 60);
    ASSERT_EQ(expired_made.status, 0) << expired_made.out;
    if (!with_pgp) return;
    const test_support::CommandOutcome pgp_made = test_support::run_command(
        source + "/tests/secure/openpgp/make_protect_keys.sh " + (pki_ / "pgp").string() + " 2>&1", 300);
    ASSERT_EQ(pgp_made.status, 0) << pgp_made.out;
  }
  static void TearDownTestSuite() {
    test_support::run_command("env GNUPGHOME=" + (pki_ / "pgp" / "gnupg").string() + " gpgconf --kill all 2>/dev/null");
    std::error_code ignored;
    fs::remove_all(pki_, ignored);
    StandInTest::TearDownTestSuite();
  }

  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    state_ = test_support::make_state(dir_, server_url());
    ASSERT_TRUE(state_);
    account_ = offline::remember_account(*state_->store, server_->base_url(), "anna@example.org");
    session::rekey_local_data(*state_, account_, state_->gate->session_epoch.load());
  }
  void TearDown() override {
    state_.reset();
    StandInTest::TearDown();
  }

  static std::vector<std::uint8_t> smime_file(const std::string& name) {
    return test_support::read_file_bytes(pki_ / "smime" / name);
  }
  static std::string pgp_file(const std::string& name) {
    return text_of(test_support::read_file_bytes(pki_ / "pgp" / name));
  }
  static std::string cert_b64(const std::string& name) { return util::encode_base64(smime_file(name + ".der")); }

  // The person's certificate of make_mail_pki.sh as an own identity.
  void own_cert(const std::string& name) {
    const secure::smime::OwnCert own{
        smime_file(name + ".der"), {smime_file("root.der")}, smime_file(name + ".p8"), false};
    const std::string record = secure::smime::serialize_own_cert(own);
    const auto info = secure::smime::cert_info(own.cert);
    ASSERT_TRUE(info);
    offline::put_own_cert(*state_->store, info->fingerprint, info->email, bytes(record));
  }
  // Another person's certificate, stored for the account.
  void peer_cert(const std::string& name) {
    const auto der = smime_file(name + ".der");
    const auto info = secure::smime::cert_info(der);
    ASSERT_TRUE(info);
    offline::put_peer_cert(*state_->store, account_, info->fingerprint, info->email, der);
  }
  // An armoured key of make_protect_keys.sh, own when secret.
  void pgp_key(const std::string& file, const std::string& password = "") {
    auto read = secure::openpgp::read_pgp_key(pgp_file(file), password);
    ASSERT_TRUE(std::holds_alternative<secure::openpgp::KeySummary>(read));
    const auto& summary = std::get<secure::openpgp::KeySummary>(read);
    offline::put_pgp_key(*state_->store, summary.fingerprint, summary.email, summary.key.secret,
                         bytes(secure::openpgp::serialize_stored_key(summary.key)));
  }

  std::string command(const std::string& path, const json& body) {
    const api::LocalReply reply = commands::dispatch(*state_, "POST", path, bytes(body.dump()));
    EXPECT_EQ(reply.status, 200);
    return text_of(reply.body);
  }
  // The e-mails of the account's stored peer certificates, sorted, one line each.
  std::string stored_peer_emails() {
    return test_support::sqlite_cli((dir_ / "offline.db").string(),
                                    "select email from peer_certs where account = '" + account_ + "' order by email");
  }
  // The logged requests with that path (query ignored), oldest first.
  std::vector<json> requests(std::string_view path) { return server_->requests_to(path); }
  static std::string body_of(const json& entry) {
    return test_support::base64_decode(entry["body_b64"].get<std::string>());
  }

  static inline fs::path pki_;
  std::shared_ptr<api::State> state_;
  std::string account_;
};

}  // namespace sending_test
