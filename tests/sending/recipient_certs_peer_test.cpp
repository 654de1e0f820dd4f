// The recipients' certificates asked of the stand-in: one query per address
// and hold, the holds after each kind of answer (moved by a hand clock), the
// checks of each answered certificate, a session switch during the query,
// and no query in device-only mode.
#include <gtest/gtest.h>

#include <thread>

#include "gate/gate.hpp"
#include "sending/recipient_certs.hpp"
#include "secure/smime/trust.hpp"
#include "tests/sending/sending_fixture.hpp"

namespace sending_test {
namespace {

using std::chrono::seconds;

json certificate(const std::string& email, const std::string& der_b64) { return {{"email", email}, {"der", der_b64}}; }

json answer_rule(int status, std::string body, bool hold = false) {
  json rule = {{"method", "POST"},        {"path", "/api/app/recipient-certs"},
               {"status", status},        {"headers", json::array({json::array({"Content-Type", "application/json"})})},
               {"body", std::move(body)}, {"times", 1}};
  if (hold) rule["hold"] = true;
  return rule;
}

class RecipientCertsTest : public SendingTest {
 protected:
  static void SetUpTestSuite() { make_suite(false); }
  void fetch(const std::vector<std::string>& recipients) {
    sending::fetch_recipient_certs(*state_, recipients, clock_.clock());
  }
  // Counts queries, not addresses: three addresses in one query count as 1.
  std::size_t asked() { return server_->recipient_cert_requests().size(); }

  HandClock clock_;
};

TEST_F(RecipientCertsTest, AnAddressIsAskedOnceUntilItsHoldEnds) {
  server_->recipient_certs(json::array(
      {certificate("zwei@example.org", cert_b64("own2")), certificate("Anna@Example.org", cert_b64("anna"))}));
  fetch({" Zwei@Example.ORG\t", "zwei@example.org", "anna@example.org", "fremd@example.org"});
  EXPECT_EQ(server_->recipient_cert_requests(),
            json::array({json::array({"zwei@example.org", "anna@example.org", "fremd@example.org"})}));
  const std::vector<json> sent = requests("/api/app/recipient-certs");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(body_of(sent[0]), R"({"emails":["zwei@example.org","anna@example.org","fremd@example.org"]})");
  // The e-mail as the server sent it.
  EXPECT_EQ(stored_peer_emails(), "Anna@Example.org\nzwei@example.org");

  // Within ten minutes no address goes again; a new one does, alone.
  clock_.advance(seconds(599));
  // 599 seconds after the first query, one short of ten minutes, so both addresses are still held
  // whatever their case.
  fetch({"ZWEI@example.org", "anna@example.org"});
  EXPECT_EQ(asked(), 1u);
  fetch({"anna@example.org", "bert@example.org"});
  EXPECT_EQ(server_->recipient_cert_requests()[1], json::array({"bert@example.org"}));
  // Now 601 seconds after the first query but 2 after bert's: zwei's hold is over and bert's is
  // not, which shows that the hold belongs to the address and not to the query.
  clock_.advance(seconds(2));
  fetch({"zwei@example.org", "bert@example.org"});
  ASSERT_EQ(asked(), 3u);
  EXPECT_EQ(server_->recipient_cert_requests()[2], json::array({"zwei@example.org"}));
}

TEST_F(RecipientCertsTest, OnlyReadableCurrentCertificatesOfTheirAddressAreStored) {
  // The first entry is good and each of the seven after it fails one check, the last through the
  // space at the end of its address. A bad entry is skipped by itself: it neither spoils the list
  // nor stops the reading of the others.
  server_->script(answer_rule(
      200, json({{"certificates",
                  json::array({certificate("zwei@example.org", cert_b64("own2")),
                               certificate("alt@example.org", cert_b64("alt")),        // expired in 2021
                               certificate("anna@example.org", cert_b64("stranger")),  // fremd@ only
                               certificate("anna@example.org", "kein base64!"),
                               {{"email", 5}, {"der", cert_b64("anna")}},
                               certificate("anna@example.org", util::encode_base64(bytes("kein Zertifikat"))),
                               "x",
                               certificate("anna@example.org ", cert_b64("anna"))})}})
               .dump()));
  fetch({"zwei@example.org", "alt@example.org", "anna@example.org"});
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(stored_peer_emails(), "zwei@example.org");
}

// The reader is given its time as an argument, so the limit can be tested to the second against
// the certificate's own end date.
TEST(RecipientCertsReader, KeepsOnlyCertificatesValidAfterTheGivenTime) {
  const fs::path dir = test_support::make_temp_dir("quelmar-reader");
  ASSERT_EQ(test_support::run_command(std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/smime/make_mail_pki.sh " +
                                          dir.string() + " >/dev/null 2>&1",
                                      120)
                .status,
            0);
  const std::vector<std::uint8_t> der = test_support::read_file_bytes(dir / "own2.der");
  // The certificate is in memory by now, so the folder can go before the first check that might
  // end the test.
  fs::remove_all(dir);
  const std::int64_t valid_to = secure::smime::cert_info(der)->valid_to;
  const std::string body =
      json({{"certificates", json::array({certificate("ZWEI@example.org", util::encode_base64(der))})}}).dump();
  const auto before = sending::read_recipient_certs(bytes(body), valid_to - 1);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ((*before)[0].email, "ZWEI@example.org");
  EXPECT_EQ((*before)[0].der, der);
  EXPECT_EQ((*before)[0].fingerprint, secure::smime::cert_info(der)->fingerprint);
  // The end second itself is already too late: valid_to - 1 keeps the certificate, valid_to drops
  // it. The result is then an empty list, not a failure.
  EXPECT_EQ(sending::read_recipient_certs(bytes(body), valid_to)->size(), 0u);
  // A body without a usable list gives nullopt, while a present but empty list gives an empty
  // result. The hold table below relies on that difference: the first is retried soon, the second
  // waits for query_hold.
  for (const char* unusable : {"", "kein json", "[]", R"({"certificates":{}})", R"({"zertifikate":[]})"}) {
    EXPECT_FALSE(sending::read_recipient_certs(bytes(unusable), 0)) << unusable;
  }
  EXPECT_EQ(sending::read_recipient_certs(bytes(R"({"certificates":[]})"), 0)->size(), 0u);
}

TEST_F(RecipientCertsTest, HoldAfterEachKindOfAnswer) {
  struct Case {
    const char* name;
    json rule;
    seconds hold;
  };
  // The server takes the request but drops the connection instead of answering.
  json dropped = answer_rule(200, "{}");
  dropped["drop"] = true;
  const std::vector<Case> cases = {
      {"503", answer_rule(503, R"({"error":"offline"})"), sending::retry_hold},
      {"500", answer_rule(500, ""), sending::retry_hold},
      {"200 without a list", answer_rule(200, R"({"certificates":null})"), sending::retry_hold},
      {"200 no json", answer_rule(200, "kaputt"), sending::retry_hold},
      {"no answer", dropped, sending::retry_hold},
      {"404", answer_rule(404, R"({"error":"not_found"})"), sending::query_hold},
      {"403", answer_rule(403, R"({"error":"forbidden"})"), sending::query_hold},
      {"409", answer_rule(409, R"({"error":"session_changed"})"), sending::query_hold},
      {"200 empty", answer_rule(200, R"({"certificates":[]})"), sending::query_hold},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log, so that asked() starts from 0 in each case.
    server_->reset();
    server_->script(c.rule);
    // State and clock carry over from case to case, so each one uses a fresh address (fall1, fall2
    // and so on) that no earlier hold covers.
    const std::vector<std::string> recipient = {"fall" + std::to_string(++n) + "@example.org"};
    fetch(recipient);
    EXPECT_EQ(asked(), 1u);
    // The hold is tested from both sides: one second before its end nothing is asked, one second
    // after it the address goes out again. For a hold of 30 seconds that is 29 and 31.
    clock_.advance(c.hold - seconds(1));
    fetch(recipient);
    EXPECT_EQ(asked(), 1u);
    clock_.advance(seconds(2));
    fetch(recipient);
    EXPECT_EQ(asked(), 2u);
  }
}

TEST_F(RecipientCertsTest, AnAnswerAfterASessionSwitchStoresNothing) {
  server_->script(answer_rule(
      200, json({{"certificates", json::array({certificate("zwei@example.org", cert_b64("own2"))})}}).dump(), true));
  // The query needs a thread of its own, because fetch() doesn't return while the server holds the
  // answer.
  std::thread query([this] { fetch({"zwei@example.org"}); });
  // Waits up to 5 seconds (200 times 25 ms) for the query to reach the server. The epoch must
  // change while the query is under way, or the test would not cover the switch.
  for (int i = 0; i < 200 && server_->held() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(server_->held(), 1);
  gate::next_session_epoch(*state_->gate);
  server_->release();
  // Joined before the store is read, so the late answer has been dealt with by then.
  query.join();
  EXPECT_EQ(stored_peer_emails(), "");
  // The retry hold: asked again 30 s later.
  clock_.advance(seconds(29));
  fetch({"zwei@example.org"});
  EXPECT_EQ(asked(), 1u);
  clock_.advance(seconds(2));
  server_->recipient_certs(json::array({certificate("zwei@example.org", cert_b64("own2"))}));
  fetch({"zwei@example.org"});
  EXPECT_EQ(asked(), 2u);
  EXPECT_EQ(stored_peer_emails(), "zwei@example.org");
}

TEST_F(RecipientCertsTest, DeviceOnlyModeAndAServerNotChosenAreNeverAsked) {
  state_->store->current_account.write([](std::string& current) { current = "geraet"; });
  fetch({"zwei@example.org"});
  EXPECT_EQ(asked(), 0u);

  // The built-in default server counts as none.
  state_.reset();
  // The second state gets a folder of its own, so the account choice written above can't be what
  // keeps it from asking.
  fs::create_directories(dir_ / "zweiter");
  state_ = test_support::make_state(dir_ / "zweiter", server_url(), {policy::Policy{}, false, std::nullopt});
  ASSERT_TRUE(state_);
  fetch({"zwei@example.org"});
  EXPECT_EQ(asked(), 0u);
  EXPECT_TRUE(server_->log().empty());
}

}  // namespace
}  // namespace sending_test
