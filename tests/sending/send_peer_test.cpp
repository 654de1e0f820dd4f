// /app/smime/send against the stand-in (its mail store keeps uploads and
// submissions): S/MIME read back with `openssl cms -decrypt` and `-verify`,
// PGP/MIME with gpg, the choice between the two, each failure reply, the
// offline send through the outbox and its later replay.
#include <gtest/gtest.h>

#include <fstream>

#include "api/router.hpp"
#include "providers/account/account.hpp"
#include "offline/blobs.hpp"
#include "offline/outbox.hpp"
#include "outbox/outbox_replay.hpp"
#include "tests/sending/sending_fixture.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/peer_account.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/test_ca.hpp"
#include "util/text.hpp"
#include "util/version.hpp"

namespace sending_test {
namespace {

const std::string header_lines =
    "X-Quelmar-Client: app/" + std::string(util::program_version) + "\r\nX-Quelmar-Disclaimer: skip\r\n";

// The display name is always present, so an envelope that lists just the e-mail shows that the
// name was left out.
json address(const std::string& email) { return json{{"name", "Person"}, {"email", email}}; }

json rule(const char* method, const char* path, int status, std::string body) {
  return {{"method", method},        {"path", path},
          {"status", status},        {"headers", json::array({json::array({"Content-Type", "application/json"})})},
          {"body", std::move(body)}, {"times", 1}};
}

// Looks for a header name at the start of the text or of a line, in any case. Because it scans the
// whole text, it also finds a Bcc inside a nested MIME part; "x-bcc:" does not match.
bool has_bcc_line(std::string_view text) {
  const std::string lower = util::ascii_lower(text);
  return lower.starts_with("bcc:") || lower.find("\nbcc:") != std::string::npos;
}

class SendTest : public SendingTest {
 protected:
  void SetUp() override {
    SendingTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    api::install_shell(*state_, std::make_shared<test_support::RecordingShell>());
    test_support::HttpRequest seed;
    seed.method = "POST";
    seed.url = "/__stand_in/mail";
    seed.body = "{}";
    // This control request doesn't show in the server's log: later tests expect log() to be empty
    // although it was sent here.
    ASSERT_EQ(server_->request(seed).status, 200);
  }

  static json email(const std::string& from, const std::vector<std::string>& to,
                    const std::vector<std::string>& bcc = {}) {
    json mail = {{"mailboxIds", {{"drafts", true}}},
                 {"from", json::array({address(from)})},
                 {"subject", "Geheim"},
                 {"textBody", json::array({{{"partId", "t"}, {"type", "text/plain"}}})},
                 {"bodyValues", {{"t", {{"value", "Hallo, nur fuer Dich."}}}}}};
    // "to" is always an array, even with no recipients, whereas "bcc" is left out entirely when
    // there is none.
    mail["to"] = json::array();
    for (const std::string& a : to) mail["to"].push_back(address(a));
    if (!bcc.empty()) {
      mail["bcc"] = json::array();
      for (const std::string& a : bcc) mail["bcc"].push_back(address(a));
    }
    return mail;
  }
  std::string send(const json& mail, bool sign, bool encrypt, json extra = json::object()) {
    json body = {{"email", mail}, {"sign", sign}, {"encrypt", encrypt}, {"sentId", "sent"}, {"identityId", "id1"}};
    // extra is merged last, so a test can add members such as accountId or replace the defaults
    // above.
    body.update(extra);
    return command("/app/smime/send", body);
  }
  // Expects a single upload since the last reset, so a test that sends twice must reset the server
  // in between. With no upload it returns an empty string, and the caller's checks fail without
  // reading past the end.
  std::string uploaded() {
    const std::vector<json> uploads = requests("/api/upload");
    EXPECT_EQ(uploads.size(), 1u);
    return uploads.empty() ? std::string() : body_of(uploads.back());
  }
  // Runs a command line in the PKI folder; its output, with a test failure
  // when it fails.
  std::string run(const std::string& line, const std::string& input) {
    // The input goes through a file because a message contains line breaks and quotes that would
    // not survive on a command line. Each call overwrites the last one.
    const fs::path in = dir_ / "in.eml";
    std::ofstream(in, std::ios::binary) << input;
    // Runs inside the PKI folder, which is why callers name files as smime/root.pem. Error output
    // is merged in: openssl reports "Verification successful" there, and a test looks for it.
    const test_support::CommandOutcome outcome = test_support::run_command(
        "sh -c " + test_support::shell_quote("cd " + pki_.string() + " && " + line + " < " + in.string() + " 2>&1"),
        60);
    EXPECT_EQ(outcome.status, 0) << line << ": " << outcome.out;
    return outcome.out;
  }
  std::string cms_decrypt(const std::string& name, const std::string& message) {
    return run("openssl cms -decrypt -recip smime/" + name + ".pem -inkey smime/" + name + ".key", message);
  }
  // GNUPGHOME points at the key ring of the test PKI, so the ring of the user running the tests
  // stays out of it, and loopback mode keeps gpg from opening a passphrase window.
  std::string gpg(const std::string& arguments, const std::string& input) {
    return run(
        "env GNUPGHOME=" + (pki_ / "pgp" / "gnupg").string() + " gpg --batch --pinentry-mode loopback " + arguments,
        input);
  }
  json mail_state() {
    test_support::HttpRequest get;
    get.url = "/__stand_in/mail/state";
    return json::parse(server_->request(get).body);
  }
};

TEST_F(SendTest, SmimeSignedAndEncryptedForEveryRecipientWithoutItsBcc) {
  own_cert("own1");
  peer_cert("stranger");
  server_->recipient_certs(json::array({{{"email", "zwei@example.org"}, {"der", cert_b64("own2")}}}));
  server_->script({{"method", "GET"}, {"path", "/api/blob/anhang1"}, {"status", 200}, {"body", "Anhang vom Server"}});
  // One attachment lies on the server and one in the local store, so building the message has to
  // read from both. Their texts are looked for after decryption.
  const std::string local = offline::put_blob(*state_->store, "text/plain", bytes("Anhang von hier")).value();
  json mail = email("eins@example.org", {"zwei@example.org"}, {"fremd@example.org"});
  mail["attachments"] = json::array({{{"blobId", "anhang1"}, {"type", "text/plain"}, {"name", "a.txt"}},
                                     {{"blobId", local}, {"type", "text/plain"}, {"name", "b.txt"}}});
  EXPECT_EQ(send(mail, true, true), R"({"ok":true,"queued":false})");

  // The recipients were asked for first, Bcc included.
  EXPECT_EQ(server_->recipient_cert_requests(), json::array({json::array({"zwei@example.org", "fremd@example.org"})}));
  const std::vector<json> uploads = requests("/api/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["path"], "/api/upload");
  const std::string message = body_of(uploads[0]);
  // Both client headers must follow each other in this order, with CRLF line ends and the
  // program's version.
  EXPECT_NE(message.find(header_lines), std::string::npos);
  EXPECT_NE(message.find("application/pkcs7-mime"), std::string::npos);
  EXPECT_FALSE(has_bcc_line(message));

  // Every recipient (and the sender) can read it; the inner entity carries
  // no Bcc either and its signature verifies against the root.
  const std::string inner = cms_decrypt("own2", message);
  EXPECT_FALSE(has_bcc_line(inner));
  EXPECT_EQ(cms_decrypt("stranger", message), inner);
  EXPECT_EQ(cms_decrypt("own1", message), inner);
  const std::string content = run("openssl cms -verify -CAfile smime/root.pem", inner);
  EXPECT_NE(content.find("Verification successful"), std::string::npos) << content;
  EXPECT_NE(content.find("Hallo, nur fuer Dich."), std::string::npos);
  EXPECT_NE(content.find("Anhang vom Server"), std::string::npos) << content;
  EXPECT_NE(content.find("Anhang von hier"), std::string::npos) << content;

  // One batch, members in byte order, Bcc in the envelope and the summary.
  const std::vector<json> batches = requests("/api/jmap");
  ASSERT_EQ(batches.size(), 1u);
  const std::string blob = mail_state()["uploads"][0];
  // Compared as text, not as parsed JSON, so the order of members counts as well. "#i" refers to
  // the mail created under the id "i" by the import, which therefore has to stand before the
  // submission.
  EXPECT_EQ(
      body_of(batches[0]),
      R"({"calls":[["Email/import",{"emails":{"i":{"blobId":")" + blob +
          R"(","keywords":{"$seen":true},"mailboxIds":{"sent":true}}}},"i"],["EmailSubmission/set",{"create":{"s":{"emailId":"#i","envelope":{"mailFrom":{"email":"eins@example.org"},"rcptTo":[{"email":"zwei@example.org"},{"email":"fremd@example.org"}]},"identityId":"id1"}}},"s"]],"summary":{"subject":"Geheim","to":["zwei@example.org","fremd@example.org"]}})");
  const json state = mail_state();
  ASSERT_EQ(state["submissions"].size(), 1u);
  EXPECT_EQ(state["submissions"][0]["envelope"]["rcptTo"],
            json::array({{{"email", "zwei@example.org"}}, {{"email", "fremd@example.org"}}}));
  // The id of the stored mail isn't known here, so the loop looks for any mail that is both in the
  // sent folder and marked as seen.
  bool in_sent = false;
  for (const auto& [id, mail_entry] : state["mails"].items()) {
    in_sent = in_sent || (mail_entry["mailboxIds"].contains("sent") &&
                          mail_entry["keywords"].dump().find("$seen") != std::string::npos);
  }
  EXPECT_TRUE(in_sent) << state["mails"].dump();

  // A second send within ten minutes asks the server nothing.
  EXPECT_EQ(send(email("eins@example.org", {"Zwei@Example.org"}, {"fremd@example.org"}), false, true),
            R"({"ok":true,"queued":false})");
  EXPECT_EQ(server_->recipient_cert_requests().size(), 1u);
}

TEST_F(SendTest, PgpMimeSignedAndEncryptedReadsWithGpg) {
  // The sender needs a secret key, unlocked with its passphrase; for the recipients the public
  // keys are enough.
  pgp_key("anna.sec.asc", "geheim");
  pgp_key("bert.pub.asc");
  pgp_key("finn.pub.asc");
  EXPECT_EQ(send(email("anna@example.org", {"bert@example.org"}, {"finn@example.org"}), true, true),
            R"({"ok":true,"queued":false})");
  const std::string message = uploaded();
  EXPECT_NE(message.find(header_lines), std::string::npos);
  EXPECT_NE(message.find("multipart/encrypted"), std::string::npos);
  EXPECT_FALSE(has_bcc_line(message));
  // gpg gets the text from the armour header onwards, because the MIME headers and the control
  // part stand before it.
  const std::string inner = gpg("--decrypt", message.substr(message.find("-----BEGIN PGP MESSAGE-----")));
  EXPECT_NE(inner.find("multipart/signed"), std::string::npos) << inner;
  EXPECT_NE(inner.find("Hallo, nur fuer Dich."), std::string::npos) << inner;
  EXPECT_FALSE(has_bcc_line(inner));
  // Each recipient and the sender hold a session key packet.
  const std::string packets =
      gpg("--list-packets --list-only", message.substr(message.find("-----BEGIN PGP MESSAGE-----")));
  std::size_t session_keys = 0;
  // Searching on from at + 1 steps past the match just counted, so each packet is counted once and
  // the loop ends.
  for (std::size_t at = packets.find(":pubkey enc packet:"); at != std::string::npos;
       at = packets.find(":pubkey enc packet:", at + 1)) {
    ++session_keys;
  }
  // Three packets stand for bert, finn and the sender anna. The Bcc recipient is among them, and
  // the sender can still read the sent copy.
  EXPECT_EQ(session_keys, 3u) << packets;
  EXPECT_EQ(mail_state()["submissions"][0]["envelope"]["rcptTo"],
            json::array({{{"email", "bert@example.org"}}, {{"email", "finn@example.org"}}}));
}

TEST_F(SendTest, TheMethodFollowsTheKeysAtHand) {
  // An S/MIME sender whose recipient has only an OpenPGP key: OpenPGP.
  own_cert("anna");
  pgp_key("anna.sec.asc", "geheim");
  pgp_key("bert.pub.asc");
  EXPECT_EQ(send(email("anna@example.org", {"bert@example.org"}), true, true), R"({"ok":true,"queued":false})");
  EXPECT_NE(uploaded().find("application/pgp-encrypted"), std::string::npos);

  // Some recipient without a certificate and another without a key: S/MIME,
  // which misses the one without a certificate.
  server_->reset();
  // Now bert has a key but no certificate and zwei a certificate but no key, so neither method
  // reaches both. The sender's certificate then decides for S/MIME.
  peer_cert("own2");
  EXPECT_EQ(send(email("anna@example.org", {"bert@example.org", "zwei@example.org"}), true, true),
            R"({"error":"missing","missing":["bert@example.org"],"ok":false})");
  // A missing recipient stops the send before anything is uploaded; there is no partial delivery.
  EXPECT_TRUE(requests("/api/upload").empty());

  // Without the own OpenPGP key, S/MIME again: bert is missing.
  const auto read = secure::openpgp::read_pgp_key(pgp_file("anna.sec.asc"), "geheim");
  // Reading the key file again yields the fingerprint under which the stored key is deleted.
  offline::delete_pgp_key(*state_->store, std::get<secure::openpgp::KeySummary>(read).fingerprint);
  // An address given twice is reported twice: the missing list follows the recipients as written
  // and drops no duplicates.
  EXPECT_EQ(send(email("anna@example.org", {"bert@example.org", "bert@example.org"}), true, true),
            R"({"error":"missing","missing":["bert@example.org","bert@example.org"],"ok":false})");

  // An OpenPGP sender: recipients without a key are missing, whatever
  // certificates they have.
  offline::delete_cert(*state_->store, secure::smime::cert_info(smime_file("anna.der"))->fingerprint);
  pgp_key("anna.sec.asc", "geheim");
  EXPECT_EQ(send(email("anna@example.org", {"zwei@example.org", "bert@example.org", "carl@example.org"}), false, true),
            R"({"error":"missing","missing":["zwei@example.org","carl@example.org"],"ok":false})");
  EXPECT_TRUE(requests("/api/upload").empty());

  // Signing only needs no recipient key at all.
  EXPECT_EQ(send(email("anna@example.org", {"zwei@example.org"}), true, false), R"({"ok":true,"queued":false})");
  // The uploads counted here start at the reset above. The refused sends since then uploaded
  // nothing, so this signed mail is the single one.
  EXPECT_NE(uploaded().find("application/pgp-signature"), std::string::npos);
}

TEST_F(SendTest, WithoutAnOwnCertificateOrKeyNothingLeaves) {
  pgp_key("bert.pub.asc");
  peer_cert("own1");
  EXPECT_EQ(send(email("eins@example.org", {"bert@example.org"}), true, false),
            R"({"ok":false,"error":"no_certificate"})");
  EXPECT_EQ(send(email("bert@example.org", {"eins@example.org"}), true, true),
            R"({"ok":false,"error":"no_certificate"})");
  // A body that is no object gets the same reply as a sender without keys.
  EXPECT_EQ(command("/app/smime/send", json("kein Objekt")), R"({"ok":false,"error":"no_certificate"})");
  // The sender is checked before the first request, so not even the recipients' certificates are
  // asked for.
  EXPECT_TRUE(server_->log().empty());
}

TEST_F(SendTest, AnAccountIdGoesWithDownloadUploadAndBatch) {
  own_cert("own1");
  // The blob id is "a b"; in the path its space becomes a plus sign.
  server_->script({{"method", "GET"}, {"path", "/api/blob/a+b"}, {"status", 200}, {"body", "Anhang"}});
  json mail = email("eins@example.org", {"zwei@example.org"});
  mail["attachments"] = json::array({{{"blobId", "a b"}, {"type", "text/plain"}}});
  // The account id is chosen to need encoding: the space becomes "+", the slash "%2F" and the
  // umlaut its two UTF-8 bytes "%C3%BC". Sent raw, the slash and the space would change the URL.
  EXPECT_EQ(send(mail, true, false, {{"accountId", "a 1/ü"}}), R"({"ok":true,"queued":false})");
  const std::vector<json> downloads = requests("/api/blob/a+b");
  ASSERT_EQ(downloads.size(), 1u) << server_->log().dump();
  EXPECT_EQ(downloads[0]["path"], "/api/blob/a+b?name=mail&type=application/octet-stream&account=a+1%2F%C3%BC");
  const std::vector<json> uploads = requests("/api/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["path"], "/api/upload?account=a+1%2F%C3%BC");
  const json batch = json::parse(body_of(requests("/api/jmap").at(0)));
  // In the JSON batch the same id stands as it was given, since URL encoding belongs in the query
  // string alone.
  EXPECT_EQ(batch["accountId"], "a 1/ü");
}

TEST_F(SendTest, EachFailureHasItsReply) {
  own_cert("own1");
  pgp_key("anna.sec.asc", "geheim");
  pgp_key("eva.pub.asc");
  const json plain = email("eins@example.org", {"zwei@example.org"});
  struct Case {
    const char* name;
    json rule;  // null: none
    json mail;
    bool encrypt;
    std::string reply;
  };
  json unbuildable = plain;
  // An attachment without a blobId fails while the message is built, before a download could be
  // tried. The one below has an id, and its download fails.
  unbuildable["attachments"] = json::array({{{"type", "text/plain"}}});
  json missing_blob = plain;
  missing_blob["attachments"] = json::array({{{"blobId", "weg"}}});
  // The cases follow the path of a send: fetching attachments, building, protecting, uploading,
  // submitting. In "protect" eva's key is on hand, so she isn't missing, but it can't encrypt. A
  // batch answered with 200 can still be refused, and the detail then comes from the first error
  // in the body; status 500 gives "server" with no detail.
  const std::vector<Case> cases = {
      {"attachment", rule("GET", "/api/blob/weg", 404, R"({"error":"not_found"})"), missing_blob, false,
       R"({"ok":false,"error":"attachment"})"},
      {"build", nullptr, unbuildable, false, R"({"detail":"Anhang ohne Kennung","error":"build","ok":false})"},
      {"protect", nullptr, email("anna@example.org", {"eva@example.org"}), true,
       R"({"detail":"Schluessel kann nicht verschluesseln","error":"protect","ok":false})"},
      {"upload", rule("POST", "/api/upload", 500, R"({"error":"upload_failed"})"), plain, false,
       R"({"ok":false,"error":"upload"})"},
      {"refused by notCreated",
       rule(
           "POST", "/api/jmap", 200,
           R"({"methodResponses":[["Email/import",{"created":{"i":{"id":"m1"}}},"i"],["EmailSubmission/set",{"notCreated":{"s":{"type":"forbiddenFrom"}}},"s"]]})"),
       plain, false, R"({"detail":"forbiddenFrom","error":"refused","ok":false})"},
      {"refused by an error response",
       rule("POST", "/api/jmap", 200, R"({"methodResponses":[["error",{"type":"tooManyRecipients"},"i"]]})"), plain,
       false, R"({"detail":"tooManyRecipients","error":"refused","ok":false})"},
      {"refused without a word", rule("POST", "/api/jmap", 200, R"({"methodResponses":[["error",{},"i"]]})"), plain,
       false, R"({"detail":"error","error":"refused","ok":false})"},
      {"server", rule("POST", "/api/jmap", 500, R"({"error":"kaputt"})"), plain, false,
       R"({"ok":false,"error":"server"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a rule the previous case may have left unused, which could otherwise answer a
    // request of this one.
    server_->reset();
    if (!c.rule.is_null()) server_->script(c.rule);
    EXPECT_EQ(send(c.mail, true, c.encrypt), c.reply);
  }
}

TEST_F(SendTest, OfflineTheSendWaitsInTheOutboxAndLeavesWithTheSameBytes) {
  own_cert("own1");
  peer_cert("own2");
  // The server turns connections away for up to a minute, longer than the send should take; the
  // reset further down ends this early.
  server_->refuse_for(std::chrono::milliseconds(60000));
  EXPECT_EQ(send(email("eins@example.org", {"zwei@example.org"}, {"fremd@example.org"}), true, false),
            R"({"ok":true,"queued":true})");
  const std::vector<offline::PendingRow> rows = offline::pending_outbox(*state_->store);
  ASSERT_EQ(rows.size(), 1u);
  const json batch = json::parse(text_of(rows[0].body));
  // Offline there is no blob id from the server yet, so the queued batch names a blob in the local
  // store, which the replay has to upload first.
  const std::string local = batch["calls"][0][1]["emails"]["i"]["blobId"];
  ASSERT_TRUE(local.starts_with("offline-blob-")) << local;
  const std::optional<offline::LocalBlob> kept = offline::get_blob(*state_->store, local);
  ASSERT_TRUE(kept);
  const std::string message = text_of(kept->content);
  EXPECT_FALSE(has_bcc_line(message));
  // The message itself has no Bcc line, so the queued batch is what carries the Bcc recipient
  // until the replay.
  EXPECT_EQ(batch["summary"]["to"], json::array({"zwei@example.org", "fremd@example.org"}));

  server_->reset();
  // The reset also clears the mail store, so it is set up again before the replay submits to it.
  test_support::HttpRequest seed;
  seed.method = "POST";
  seed.url = "/__stand_in/mail";
  seed.body = "{}";
  ASSERT_EQ(server_->request(seed).status, 200);
  // One queued row, one send replayed.
  EXPECT_EQ(outbox::replay_outbox(*state_), 1);
  // The replay uploads the bytes kept at the time of the send; the message is not built or signed
  // a second time.
  EXPECT_EQ(uploaded(), message);
  const json state = mail_state();
  ASSERT_EQ(state["submissions"].size(), 1u);
  EXPECT_EQ(state["submissions"][0]["envelope"]["rcptTo"],
            json::array({{{"email", "zwei@example.org"}}, {{"email", "fremd@example.org"}}}));
}

// A mailbox of another provider: Dovecot and the SMTP peer behind the
// bridge, with the peers' certificates from a CA of the suite.
class ExtSendTest : public SendTest {
 protected:
  static constexpr const char* user = "anna@example.org";
  static constexpr const char* password = "geheim";

  // Hides the base version, so it has to call make_suite itself. The CA is made once and its
  // signer kept in a static member, because each test's SetUp signs its servers' certificates with
  // it.
  static void SetUpTestSuite() {
    make_suite(false);
    ca_dir_ = test_support::make_temp_dir("quelmar-send-ext-ca");
    signer_ = test_support::trust_another_ca(ca_dir_);
    ASSERT_TRUE(signer_);
  }
  static void TearDownTestSuite() {
    fs::remove_all(ca_dir_);
    SendTest::TearDownTestSuite();
  }
  void SetUp() override {
    SendTest::SetUp();
    // As in the base: without a working fixture, starting the two peers would only add further
    // failures.
    if (HasFatalFailure()) return;
    test_support::DovecotOptions options;
    options.users = {{user, password}};
    options.signer = *signer_;
    dovecot_ = std::make_unique<test_support::Dovecot>(std::move(options));
    ASSERT_TRUE(dovecot_->running()) << dovecot_->log();
    ASSERT_TRUE(test_support::make_certificate(dir_ / "smtp", "IP:127.0.0.1,DNS:localhost", *signer_));
    smtp_ =
        std::make_unique<test_support::SmtpPeer>(dir_ / "smtp", std::map<std::string, std::string>{{user, password}},
                                                 std::map<std::string, std::string>{}, test_support::SmtpPeerOptions{});
    ASSERT_TRUE(smtp_->running());
    // The account comes last because it needs the ports of both peers, which are known once these
    // are running.
    providers::account::store_ext_account(
        *state_->store,
        test_support::peer_account("ext:1", user, password, dovecot_->tls_port(), smtp_->starttls_port()));
  }
  void TearDown() override {
    // Has to happen before dovecot_ is reset, while its log can still be read. The pointer is null
    // when SetUp stopped early.
    if (HasFailure() && dovecot_) std::cerr << dovecot_->log();
    // The state goes first, so that whatever it still has open towards the two peers is closed
    // while they are there.
    state_.reset();
    smtp_.reset();
    dovecot_.reset();
    SendTest::TearDown();
  }
  // The first id a JMAP get of the bridge lists.
  std::string first_id(const char* method) {
    const std::string batch =
        json({{"calls", json::array({json::array({method, json::object(), "0"})})}, {"accountId", "ext:1"}}).dump();
    // Calls the router in-process, with no HTTP in between, and the accountId "ext:1" directs the
    // batch to the bridge.
    const api::LocalReply reply = api::route_api(
        *state_, api::ApiCall{"POST", "/api/jmap", "/api/jmap", {{"content-type", "application/json"}}, bytes(batch)});
    const json answer = json::parse(text_of(reply.body));
    // A JMAP response is the triple of name, arguments and call id, so [0][1] is the arguments of
    // the first one. The list must not be empty.
    return answer["methodResponses"][0][1]["list"][0]["id"];
  }

  // Static, because the CA is shared by the suite, while the two peers below are started anew for
  // each test.
  static inline fs::path ca_dir_;
  static inline std::optional<test_support::Signer> signer_;
  std::unique_ptr<test_support::Dovecot> dovecot_;
  std::unique_ptr<test_support::SmtpPeer> smtp_;
};

TEST_F(ExtSendTest, NoQueryNoClientHeaderAndTheBridgeSendsIt) {
  own_cert("anna");
  peer_cert("own2");
  peer_cert("stranger");
  // The server has a good answer ready, so the empty log further down shows that the query was
  // never made, not that it failed.
  server_->recipient_certs(json::array({{{"email", "zwei@example.org"}, {"der", cert_b64("own2")}}}));
  // The bridge makes up these ids itself, so they are asked for instead of being written into the
  // test.
  const std::string inbox = first_id("Mailbox/get");
  const std::string identity = first_id("Identity/get");
  const json body = {{"email", email(user, {"zwei@example.org"}, {"fremd@example.org"})},
                     {"sign", true},
                     {"encrypt", true},
                     {"accountId", "ext:1"},
                     {"sentId", inbox},
                     {"identityId", identity}};
  EXPECT_EQ(command("/app/smime/send", body), R"({"ok":true,"queued":false})");
  // Nothing of it reached the user's server, not even the certificate query.
  EXPECT_TRUE(server_->log().empty()) << server_->log().dump();

  const auto deliveries = smtp_->deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  // The Bcc recipient reaches the SMTP peer as an envelope recipient; the message delivered to
  // both has no Bcc line, outside or inside the encryption.
  EXPECT_EQ(deliveries[0].rcpt_tos, (std::vector<std::string>{"zwei@example.org", "fremd@example.org"}));
  const std::string& message = deliveries[0].content;
  // The client headers are meant for the user's own server and must not travel to another
  // provider.
  EXPECT_EQ(message.find("X-Quelmar-"), std::string::npos);
  EXPECT_FALSE(has_bcc_line(message));
  const std::string inner = cms_decrypt("own2", message);
  EXPECT_FALSE(has_bcc_line(inner));
  const std::string content = run("openssl cms -verify -CAfile smime/root.pem", inner);
  EXPECT_NE(content.find("Hallo, nur fuer Dich."), std::string::npos) << content;
}

}  // namespace
}  // namespace sending_test
