// /app/smime/open on a real store: mail signed and encrypted by `openssl
// cms` and gpgsm, loaded as a local blob or from the stand-in, signers
// checked against a list `openssl ca` made, served by the stand-in's
// plain-HTTP listener.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "commands/dispatch.hpp"
#include "offline/blobs.hpp"
#include "offline/certs.hpp"
#include "secure/openpgp/stored_key.hpp"
#include "secure/smime/own_cert.hpp"
#include "secure/smime/trust.hpp"
#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/state_fixture.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// SetUpTestSuite fills this folder and TearDownTestSuite removes it, so the helpers below that
// resolve file names against it work only between the two.
fs::path pki;
// SetUp makes this the store's current account; the peer_certs rows the tests look for or plant
// are keyed by it.
const std::string account = "0123456789abcdef";

std::vector<std::uint8_t> read(const std::string& name) { return test_support::read_file_bytes(pki / name); }

// Runs inside the pki folder, so arguments can use bare file names. The inner shell splits the
// arguments again, so a value with a space would need quotes of its own. Stderr is folded into the
// output, so a failure prints the tool's own message.
void openssl(const std::string& arguments) {
  const test_support::CommandOutcome outcome = test_support::run_command(
      "sh -c " + test_support::shell_quote("cd " + pki.string() + " && openssl " + arguments + " 2>&1"));
  // A fatal assertion returns from this helper only; the calling suite setup goes on to its next
  // step.
  ASSERT_EQ(outcome.status, 0) << arguments << ": " << outcome.out;
}

std::string read_text(const std::string& name) {
  const std::vector<std::uint8_t> bytes = read(name);
  return std::string(bytes.begin(), bytes.end());
}

// An armoured detached signature by the rsa key make_keys.sh made (Anna).
std::string gpg_sign(const std::string& name) {
  const std::string home = (pki / "pgp" / "gnupg").string();
  // The file ends in a line break, which has to go: spliced into the shell command below, it would
  // end the command before the output option and the file name.
  std::string fpr = read_text("pgp/rsa.fpr");
  while (!fpr.empty() && fpr.back() == '\n') fpr.pop_back();
  // Loopback pinentry and batch mode keep gpg from opening a passphrase dialog. Stderr is thrown
  // away here, because stdout is the signature itself and a warning mixed into it would spoil the
  // armour.
  const test_support::CommandOutcome outcome = test_support::run_command(
      "sh -c " + test_support::shell_quote("cd " + pki.string() + " && GNUPGHOME=" + home +
                                           " gpg --batch --yes --pinentry-mode loopback --armor --detach-sign -u " +
                                           fpr + " -o - " + name + " 2>/dev/null"));
  EXPECT_EQ(outcome.status, 0);
  return outcome.out;
}

// RFC 3156 multipart/signed around a part exactly as signed.
std::string pgp_signed(const std::string& part, const std::string& signature) {
  // The CRLF in front of each closing boundary belongs to the boundary and not to the part. A body
  // ending in "Hallo\r\n" is therefore followed by a second line break, and the bytes between the
  // delimiters stay the ones gpg signed.
  return "Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; "
         "boundary=\"sig\"\r\n\r\n"
         "--sig\r\n" +
         part + "\r\n--sig\r\nContent-Type: application/pgp-signature\r\n\r\n" + signature + "\r\n--sig--\r\n";
}

// Keys, certificates and mails are made once for the suite and only read by the tests. The state
// is built anew for each test: a test stores a mail with blob(), opens it by the returned id with
// open(), and looks with cli() at what was kept.
class SecureOpenTest : public test_support::StandInTest {
 protected:
  static void SetUpTestSuite() {
    StandInTest::SetUpTestSuite();
    pki = test_support::make_temp_dir("quelmar-secure-open");
    const test_support::CommandOutcome made = test_support::run_command(
        "env LIST_URL=" + server_->crl_base_url() + "/crl/list " + std::string(QUELMAR_SOURCE_DIR) +
        "/tests/secure/smime/make_mail_pki.sh " + pki.string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    // Binary mode keeps the CRLF line ends as written. The stream is a temporary, so the file is
    // closed at the end of this statement and complete before openssl reads it.
    std::ofstream(pki / "body.eml", std::ios::binary) << "Content-Type: text/plain\r\n\r\nHallo\r\n";
    openssl("cms -sign -in body.eml -signer listed.pem -inkey listed.key -out listed.eml");
    // Signed first and then encrypted to own1, whose private key SetUp stores, so opening it has
    // to take off both layers.
    openssl("cms -encrypt -aes256 -in listed.eml -out listed-enc.eml own1.pem");
    openssl("cms -sign -in body.eml -signer gone.pem -inkey gone.key -out gone.eml");
    openssl("cms -sign -in body.eml -signer self.pem -inkey self.key -out self.eml");
    // No test stores the key for this recipient, so opening this mail ends in no_key.
    openssl("cms -encrypt -aes256 -in body.eml -out stranger.eml stranger.pem");
    openssl("cms -sign -in body.eml -signer late.pem -inkey late.key -out late.eml");
    // Mixed layers: a forger's self-signed certificate claiming
    // ceo@example.test around or inside a PGP/MIME signature by Anna's key.
    const test_support::CommandOutcome keys = test_support::run_command(
        std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/openpgp/make_keys.sh " + (pki / "pgp").string() + " 2>&1",
        120);
    ASSERT_EQ(keys.status, 0) << keys.out;
    // The address stands in both the subject and the subjectAltName, so the certificate claims it
    // whichever of the two is read. With -nodes the key has no passphrase for cms -sign to ask
    // for.
    openssl(
        "req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=Chef/emailAddress=ceo@example.test "
        "-addext subjectAltName=email:ceo@example.test -keyout ceo.key -out ceo.pem");
    // Built from the inside out: gpg signs the plain body, and the finished multipart then becomes
    // the content that the forger's key signs.
    std::ofstream(pki / "pgp-inner.eml", std::ios::binary) << pgp_signed(read_text("body.eml"), gpg_sign("body.eml"));
    openssl("cms -sign -in pgp-inner.eml -signer ceo.pem -inkey ceo.key -out smime-outer.eml");
    openssl("cms -sign -in body.eml -signer ceo.pem -inkey ceo.key -out smime-inner.eml");
    std::ofstream(pki / "pgp-outer.eml", std::ios::binary)
        << pgp_signed(read_text("smime-inner.eml"), gpg_sign("smime-inner.eml"));
    const test_support::CommandOutcome gpgsm = test_support::run_command(
        std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/smime/make_gpgsm_mail.sh " + pki.string() + " 2>&1", 120);
    ASSERT_EQ(gpgsm.status, 0) << gpgsm.out;
  }
  static void TearDownTestSuite() {
    // gpg's agent removes its sockets as it ends: end it before the folder goes.
    test_support::run_command("gpgconf --homedir " + test_support::shell_quote((pki / "pgp" / "gnupg").string()) +
                              " --kill all >/dev/null 2>&1");
    std::error_code ignored;
    // The error_code overload reports a failed removal in the variable, where the other overload
    // would throw out of the teardown.
    fs::remove_all(pki, ignored);
    StandInTest::TearDownTestSuite();
  }

  // The list is copied with overwriting because the server's folder belongs to the suite: from the
  // second test on the file is already there, and a plain copy would throw.
  void SetUp() override {
    StandInTest::SetUp();
    state_ = test_support::make_state(dir_, server_url());
    ASSERT_TRUE(state_);
    state_->store->current_account.write([](std::string& current) { current = account; });
    // This is the recipient of listed-enc.eml. The record carries the private key along with the
    // certificate and its chain, so a single entry is enough for decrypting.
    const secure::smime::OwnCert own{read("own1.der"), {read("root.der")}, read("own1.p8"), false};
    const std::string record = secure::smime::serialize_own_cert(own);
    offline::put_own_cert(*state_->store, secure::smime::cert_info(own.cert)->fingerprint, "eins@example.org",
                          std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
    // The list names "gone"; served with a fresh cache entry per test
    // process, so it is fetched once for the suite.
    fs::copy_file(pki / "list.der", server_->state_dir() / "crl" / "list", fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    // The state was built on the base fixture's folder and server address, so it is dropped before
    // the base takes those down.
    state_.reset();
    StandInTest::TearDown();
  }

  // Each call stores the mail again and returns the id for that copy; a failed store throws at
  // value() and ends the test.
  std::string blob(const std::string& name) {
    const std::vector<std::uint8_t> raw = read(name);
    return offline::put_blob(*state_->store, "mail", raw).value();
  }
  // Refusals also arrive with status 200 and are told in the "error" field, so the status check
  // holds for the failing requests in Errors too.
  json open(const json& body) {
    const std::string text = body.dump();
    const api::LocalReply reply =
        commands::dispatch(*state_, "POST", "/app/smime/open", std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(reply.status, 200);
    return json::parse(std::string(reply.body.begin(), reply.body.end()));
  }
  // The command-line tool opens the database file over its own connection, so it sees only what
  // the state has committed.
  std::string cli(const std::string& statement) {
    return test_support::sqlite_cli((dir_ / "offline.db").string(), statement);
  }

  std::shared_ptr<api::State> state_;
};

// A local id never stored, a server blob without a scripted answer and a request without an id are
// not told apart. Mail that was found but cannot be decrypted gets an answer of its own, no_key.
TEST_F(SecureOpenTest, Errors) {
  EXPECT_EQ(open({{"blobId", "offline-blob-999"}}), (json{{"error", "unavailable"}}));
  EXPECT_EQ(open({{"blobId", "m-missing"}, {"accountId", "a1"}}), (json{{"error", "unavailable"}}));
  EXPECT_EQ(open(json::object()), (json{{"error", "unavailable"}}));
  EXPECT_EQ(open({{"blobId", blob("stranger.eml")}}), (json{{"error", "no_key"}}));
}

TEST_F(SecureOpenTest, SignedAndEncryptedFromTheSenderIsKept) {
  const json status = open({{"blobId", blob("listed-enc.eml")}, {"from", "Listed@Example.org"}});
  EXPECT_EQ(status["encrypted"], true);
  EXPECT_EQ(status["signatureValid"], true);
  EXPECT_EQ(status["signatureRevoked"], false);
  EXPECT_EQ(status["text"], "Hallo\r\n");
  EXPECT_EQ(cli("select email || ' ' || confirmed from peer_certs where account = '" + account + "'"),
            "listed@example.org 0");
  // A sender address of another length keeps nothing.
  cli("delete from peer_certs");
  EXPECT_EQ(open({{"blobId", blob("listed-enc.eml")}, {"from", "listed@example.org "}})["signerMismatch"], true);
  // The table was emptied just before, so a count of 0 shows that the mismatching open wrote
  // nothing. The trailing space makes 19 characters out of 18.
  EXPECT_EQ(cli("select count(*) from peer_certs"), "0");
}

TEST_F(SecureOpenTest, MailFromTheServer) {
  server_->script({{"method", "GET"},
                   {"path", "/api/blob/m-enc"},
                   {"status", 200},
                   {"body_b64", util::encode_base64(read("gpgsm-encrypted.eml"))}});
  // This id was not returned by blob(), so the mail has to come from the server, and accountId
  // tells which account to ask for.
  const json status = open({{"blobId", "m-enc"}, {"accountId", "a1"}});
  EXPECT_EQ(status["encrypted"], true);
  EXPECT_EQ(status["signed"], false);
  EXPECT_EQ(status["text"], "Hallo von gpgsm\r\n");
  // The log may hold other requests too, so one match is enough. The account is looked for as a
  // substring, which leaves the order of the query parameters open.
  bool asked = false;
  for (const json& entry : server_->log()) {
    asked = asked || (entry["method"] == "GET" && entry["path"].get<std::string>().starts_with("/api/blob/m-enc?") &&
                      entry["path"].get<std::string>().find("account=a1") != std::string::npos);
  }
  EXPECT_TRUE(asked) << server_->log().dump();
}

TEST_F(SecureOpenTest, ListServersGetNoSessionHeaders) {
  // A session with the server (on the list server's host): its cookie, the
  // client header and the origin stay with the server's own requests.
  state_->gate->cookie_jar.with([](gate::CookieJar& jar) { gate::apply_set_cookie(jar, "vek_session=geheim"); });
  // The answer does not matter here; the mail is opened so that checking its signer fetches the
  // list.
  open({{"blobId", blob("listed-enc.eml")}, {"from", "listed@example.org"}});
  test_support::HttpRequest request;
  request.url = server_->crl_base_url() + "/headers/list";
  const json headers = json::parse(server_->request(request).body);
  // With no headers recorded, the loop below would pass without having compared anything.
  ASSERT_FALSE(headers.empty());
  for (const json& header : headers) {
    const std::string name = header[0].get<std::string>();
    // HTTP header names have no case, so an exact comparison could overlook a cookie sent as
    // "cookie".
    for (const std::string_view kept : {"Cookie", "DPoP", "Origin", gate::client_header}) {
      EXPECT_FALSE(util::ascii_equal_ignoring_case(name, kept)) << header.dump();
    }
  }
}

TEST_F(SecureOpenTest, RevokedSignerIsForgotten) {
  const std::string fingerprint = secure::smime::cert_info(read("gone.der"))->fingerprint;
  // The certificate is planted as a known peer first, so the empty table at the end proves a
  // removal and not merely that nothing was added.
  offline::put_peer_cert(*state_->store, account, fingerprint, "gone@example.org", read("gone.der"));
  // Starting from an empty object makes value() fall back to false, so the loop opens the mail at
  // least once; it ends at the first revoked verdict or after 20 tries.
  json status = json::object();
  // The list may still be on its way from an earlier test's download.
  for (int i = 0; i < 20 && status.value("signatureRevoked", false) == false; ++i) {
    status = open({{"blobId", blob("gone.eml")}, {"from", "gone@example.org"}});
  }
  EXPECT_EQ(status["signatureRevoked"], true);
  EXPECT_EQ(status["signatureValid"], false);
  // Revocation is a verdict of its own: the untrusted flag, which in the self-signed test comes
  // with a reason and can be answered with trust, stays off.
  EXPECT_EQ(status["signatureUntrusted"], false);
  EXPECT_EQ(cli("select count(*) from peer_certs"), "0");
}

TEST_F(SecureOpenTest, RevokedOwnCertificateIsKept) {
  // The signer of gone.eml is now also the user's own certificate, so the revocation found while
  // opening the mail concerns both.
  const secure::smime::OwnCert own{read("gone.der"), {read("root.der")}, read("gone.p8"), false};
  const std::string record = secure::smime::serialize_own_cert(own);
  offline::put_own_cert(*state_->store, secure::smime::cert_info(own.cert)->fingerprint, "gone@example.org",
                        std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
  json status = json::object();
  for (int i = 0; i < 20 && status.value("signatureRevoked", false) == false; ++i) {
    status = open({{"blobId", blob("gone.eml")}, {"from", "gone@example.org"}});
  }
  EXPECT_EQ(status["signatureRevoked"], true);
  // Two are own1 from SetUp and the revoked one. Dropping the record would also lose its private
  // key, and with it the mail encrypted to that certificate.
  EXPECT_EQ(secure::smime::own_certs(*state_->store).size(), 2u);
}

TEST_F(SecureOpenTest, SlowListIsNotWaitedFor) {
  // The list comes after 5 s: the first answer is given without it (the
  // list names the signer).
  fs::copy_file(pki / "list.der", server_->state_dir() / "crl" / "list-late", fs::copy_options::overwrite_existing);
  std::ofstream(server_->state_dir() / "crl" / "list-late.delay") << 5;
  const json first = open({{"blobId", blob("late.eml")}, {"from", "late@example.org"}});
  // A list that has not arrived counts as no revocation, so the signer is valid and kept for now;
  // the later open has to undo this.
  EXPECT_EQ(first["signatureValid"], true);
  EXPECT_EQ(first["signatureRevoked"], false);
  EXPECT_EQ(cli("select email from peer_certs"), "late@example.org");
  // Once the download has ended, a later open finds the signer revoked and
  // forgets its certificate.
  json later = json::object();
  // Forty rounds of 250 ms allow ten seconds of sleep, twice the list's delay. The sleep comes
  // first because an immediate retry would hardly find the download done.
  for (int i = 0; i < 40 && later.value("signatureRevoked", false) == false; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    later = open({{"blobId", blob("late.eml")}, {"from", "late@example.org"}});
  }
  EXPECT_EQ(later["signatureRevoked"], true);
  EXPECT_EQ(cli("select count(*) from peer_certs"), "0");
}

TEST_F(SecureOpenTest, SelfSignedSignerConfirmedOnRequest) {
  struct Case {
    std::string mail;
    std::string email;
    std::string issuer;
  };
  // One made by the openssl tool, one by gpgsm that carries its own certificate.
  for (const Case& c : {Case{"self.eml", "self@example.org", "Selbst"},
                        Case{"gpgsm-signed.eml", "selbst@example.org", "Gpgsm Selbst"}}) {
    // The first case leaves its confirmed row behind, and the queries below count or print the
    // whole table.
    cli("delete from peer_certs");
    const json untrusted = open({{"blobId", blob(c.mail)}, {"from", c.email}});
    EXPECT_EQ(untrusted["signatureUntrusted"], true) << c.mail;
    EXPECT_EQ(untrusted["untrustedReason"], "selfSigned") << c.mail;
    EXPECT_EQ(untrusted["certIssuer"], c.issuer) << c.mail;
    EXPECT_EQ(cli("select count(*) from peer_certs"), "0") << c.mail;
    // The trust request is the same open with one more field, so the mail is checked again and the
    // certificate kept in one call.
    const json trusted = open({{"blobId", blob(c.mail)}, {"from", c.email}, {"trust", true}});
    EXPECT_EQ(trusted["signatureValid"], true) << c.mail;
    // The field has to be there with a null value: operator[] on a const json must not be given an
    // absent key.
    EXPECT_EQ(trusted["certIssuer"], nullptr) << c.mail;
    EXPECT_EQ(cli("select email || ' ' || confirmed from peer_certs"), c.email + " 1") << c.mail;
    // Confirmed now: trusted without asking.
    EXPECT_EQ(open({{"blobId", blob(c.mail)}, {"from", c.email}})["signatureValid"], true) << c.mail;
  }
}

// The forger's certificate is never kept as ceo's, whichever layer it signs:
// around Anna's PGP signature the verdict is Anna's; inside it, the forger's
// own untrusted one.
TEST_F(SecureOpenTest, AForgersCertificateAroundOrInsideAPgpSignatureIsNeitherShownAsValidNorKept) {
  // Anna's key has to be in the store for her signature to be checked and for the verdict to name
  // her address.
  const secure::openpgp::StoredKey anna{read_text("pgp/rsa.sec.asc"), "", true};
  const std::string record = secure::openpgp::serialize_stored_key(anna);
  offline::put_pgp_key(*state_->store, "anna", "anna@example.org", true,
                       std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
  const json around = open({{"blobId", blob("smime-outer.eml")}, {"from", "ceo@example.test"}});
  // The verdict concerns Anna's signature while the sender is ceo's address, and that mismatch
  // alone keeps it from being valid.
  EXPECT_EQ(around["signatureValid"], false);
  EXPECT_EQ(around["signerMismatch"], true);
  EXPECT_EQ(around["signerEmail"], "anna@example.org");
  EXPECT_EQ(around["text"], "Hallo\r\n");
  EXPECT_EQ(cli("select count(*) from peer_certs"), "0");
  // Asking to trust the signer keeps nothing either: this verdict has no certificate.
  EXPECT_EQ(
      open({{"blobId", blob("smime-outer.eml")}, {"from", "ceo@example.test"}, {"trust", true}})["signatureValid"],
      false);
  EXPECT_EQ(cli("select count(*) from peer_certs"), "0");

  // In both orders the signature next to the text decides: Anna's in the mail above, the forger's
  // here, where her outer signature lends it no validity.
  const json inside = open({{"blobId", blob("pgp-outer.eml")}, {"from", "ceo@example.test"}});
  EXPECT_EQ(inside["signatureValid"], false);
  EXPECT_EQ(inside["signatureUntrusted"], true);
  EXPECT_EQ(inside["untrustedReason"], "selfSigned");
  EXPECT_EQ(inside["signerEmail"], "ceo@example.test");
  EXPECT_EQ(cli("select count(*) from peer_certs"), "0");
}

}  // namespace
