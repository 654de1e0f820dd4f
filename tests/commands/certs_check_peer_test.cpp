// /app/certs/check on a real store: own certificates and keys made by
// openssl and gpg, the recipients' certificates asked of the stand-in first
// unless the mail is for another provider's mailbox.
#include <gtest/gtest.h>

#include "tests/sending/sending_fixture.hpp"

namespace sending_test {
namespace {

class CertsCheckTest : public SendingTest {
 protected:
  std::string check(const json& body) { return command("/app/certs/check", body); }
};

TEST_F(CertsCheckTest, TheSendersOwnCertificateOrKey) {
  EXPECT_EQ(check({{"from", "eins@example.org"}, {"to", json::array()}}), R"({"missing":[],"own":false})");
  own_cert("own1");
  EXPECT_EQ(check({{"from", "Eins@Example.ORG"}, {"to", json::array()}}), R"({"missing":[],"own":true})");
  EXPECT_EQ(check({{"from", "eins@example.org "}}), R"({"missing":[],"own":false})");
  EXPECT_EQ(check(json::object()), R"({"missing":[],"own":false})");
  // An own OpenPGP key counts as well.
  pgp_key("anna.sec.asc", "geheim");
  EXPECT_EQ(check({{"from", "anna@example.org"}}), R"({"missing":[],"own":true})");
  // Another person's public key does not.
  pgp_key("bert.pub.asc");
  EXPECT_EQ(check({{"from", "bert@example.org"}}), R"({"missing":[],"own":false})");
  // No recipients: nothing asked of the server.
  EXPECT_TRUE(requests("/api/app/recipient-certs").empty());
}

TEST_F(CertsCheckTest, OnlyAnExpiredOwnCertificateIsNone) {
  const secure::smime::OwnCert expired{
      smime_file("alt.der"), {smime_file("root.der")}, smime_file("stranger.p8"), false};
  const std::string record = secure::smime::serialize_own_cert(expired);
  offline::put_own_cert(*state_->store, secure::smime::cert_info(expired.cert)->fingerprint, "alt@example.org",
                        bytes(record));
  EXPECT_EQ(check({{"from", "alt@example.org"}, {"to", json::array()}}), R"({"missing":[],"own":false})");
}

TEST_F(CertsCheckTest, TextRecipientsAreAskedForFirstAndTheRestAreMissing) {
  own_cert("own1");
  peer_cert("anna");
  server_->recipient_certs(json::array({{{"email", "zwei@example.org"}, {"der", cert_b64("own2")}}}));
  EXPECT_EQ(check({{"from", "eins@example.org"},
                   {"to", json::array({"zwei@example.org", 5, "fremd@example.org", nullptr, "Anna@example.org"})}}),
            R"({"missing":["fremd@example.org"],"own":true})");
  EXPECT_EQ(server_->recipient_cert_requests(),
            json::array({json::array({"zwei@example.org", "fremd@example.org", "anna@example.org"})}));
  // Within the hold nothing is asked again.
  EXPECT_EQ(check({{"from", "eins@example.org"}, {"to", json::array({"fremd@example.org"})}}),
            R"({"missing":["fremd@example.org"],"own":true})");
  EXPECT_EQ(server_->recipient_cert_requests().size(), 1u);
}

TEST_F(CertsCheckTest, AnotherProvidersMailboxIsNotAskedFor) {
  own_cert("own1");
  server_->recipient_certs(json::array({{{"email", "zwei@example.org"}, {"der", cert_b64("own2")}}}));
  EXPECT_EQ(check({{"from", "eins@example.org"}, {"to", json::array({"zwei@example.org"})}, {"accountId", "ext:1"}}),
            R"({"missing":["zwei@example.org"],"own":true})");
  EXPECT_TRUE(server_->log().empty());
  // Another account id of the user's server is.
  EXPECT_EQ(check({{"from", "eins@example.org"}, {"to", json::array({"zwei@example.org"})}, {"accountId", "a2"}}),
            R"({"missing":[],"own":true})");
  EXPECT_EQ(server_->recipient_cert_requests().size(), 1u);
}

}  // namespace
}  // namespace sending_test
