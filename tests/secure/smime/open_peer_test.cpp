// Opening signed and encrypted mail made by `openssl cms` with certificates
// the openssl tool issued (tests/secure/smime/make_mail_pki.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "secure/smime/open.hpp"
#include "secure/smime/status.hpp"
#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"
#include "util/text.hpp"
#include "util/mail_text.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using secure::smime::Bytes;
using secure::smime::OpenedMessage;
using secure::smime::OpenError;

// Opens mail written by openssl and gpgsm, and hand-made messages for damaged forms, and checks
// the content, the flags and the status made from them. The suite fills one folder of keys and
// certificates, held in dir, where the OpenTest cases work by file name. There write, sign and
// encrypt produce a mail, read brings it back, and the fixture's open passes it on with the own
// certificates, the confirmed ones and the time. The folder is shared by the suite, so a mail of
// the same name replaces the earlier one.
fs::path dir;

Bytes read(const std::string& name) { return test_support::read_file_bytes(dir / name); }
std::string text(const Bytes& bytes) { return std::string(util::as_text(bytes)); }
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

void write(const std::string& name, std::string_view content) {
  // Binary mode keeps the line ends as given, which matters because signatures depend on them. The
  // stream closes with the statement, so openssl sees the whole file.
  std::ofstream(dir / name, std::ios::binary) << content;
}

// Runs an openssl command in the folder; a test failure when it fails.
void openssl(const std::string& arguments) {
  // The line needs a shell for cd and &&, so it is quoted as one argument of sh -c. The cd lets
  // callers give bare file names.
  const test_support::CommandOutcome outcome = test_support::run_command(
      "sh -c " + test_support::shell_quote("cd " + dir.string() + " && openssl " + arguments + " 2>&1"));
  // ASSERT leaves only this function. The calling test goes on after a failure and may then fail
  // again at the file it reads.
  ASSERT_EQ(outcome.status, 0) << arguments << ": " << outcome.out;
}

// Signs the file `in` into `out` as multipart/signed (openssl writes LF).
void sign(const std::string& in, const std::string& out, const std::string& signer = "anna",
          const std::string& extra = "") {
  // Expects SIGNER.pem and SIGNER.key in the folder. extra goes in unquoted, so it can hold
  // several options, as in "-nocerts -keyid".
  openssl("cms -sign -in " + in + " -signer " + signer + ".pem -inkey " + signer + ".key " + extra + " -out " + out);
}

// Needs only the recipient's certificate; the key comes into play on opening, through the .p8 file
// that own reads.
void encrypt(const std::string& in, const std::string& out, const std::string& recipient = "own1") {
  openssl("cms -encrypt -aes256 -in " + in + " -out " + out + " " + recipient + ".pem");
}

// Builds a record from the files in the folder: the certificate, a list with just the root, the
// key from the .p8 file and the retired flag.
secure::smime::OwnCert own(const std::string& name, bool retired = false) {
  return {read(name + ".der"), {read("root.der")}, read(name + ".p8"), retired};
}

// The literal is split after \x9f because the e that follows is a hex digit and would be read into
// the escape. The lines end in CR LF, so opened content can be compared with it directly.
const std::string body =
    "Content-Type: text/plain; charset=utf-8\r\n\r\nGr\xc3\xbc\xc3\x9f"
    "e aus Bonn\r\n";

class OpenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = test_support::make_temp_dir("quelmar-open");
    const test_support::CommandOutcome made = test_support::run_command(
        std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/smime/make_mail_pki.sh " + dir.string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    // Written once for the suite; the tests sign and encrypt this file but do not change it.
    write("body.eml", body);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // Copies own_certs and confirmed into the inputs on each call, so a test can change either
  // between two calls. now is the real time unless a test moves it.
  util::Result<OpenedMessage, OpenError> open(const Bytes& raw, std::int64_t now = util::unix_now()) {
    inputs.now = now;
    inputs.own = own_certs;
    inputs.confirmed = confirmed;
    return secure::smime::open_secured_message(raw, inputs);
  }

  // Read from the folder whenever a fixture is built. That works because gtest runs SetUpTestSuite
  // before it constructs the first one.
  std::vector<secure::smime::OwnCert> own_certs = {own("own1")};
  std::vector<Bytes> confirmed;
  secure::smime::OpenInputs inputs;
};

TEST_F(OpenTest, PlainMessageIsReturnedUnchanged) {
  const Bytes raw(body.begin(), body.end());
  const auto opened = open(raw);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->content, raw);
  EXPECT_FALSE(opened->is_signed || opened->encrypted || opened->verified || opened->trusted);
  // Has no Content-Type and bare line feeds, and must open all the same.
  const Bytes no_type = {'S', 'u', 'b', 'j', 'e', 'c', 't', ':', ' ', 'x', '\n', '\n', 'h', 'i'};
  EXPECT_TRUE(open(no_type));
}

TEST_F(OpenTest, SignedLayers) {
  sign("body.eml", "signed.eml");
  // The signed part ends in a blank line: its last CR LF is not hashed, the one before it is.
  write("blank.eml", "Content-Type: text/plain\r\n\r\nZeile\r\n\r\n");
  sign("blank.eml", "signed-blank.eml");
  sign("body.eml", "signed-self.eml", "self");
  sign("body.eml", "signed-stranger-cert.eml", "stranger");
  const std::string signed_text = text(read("signed.eml"));
  // All carriage returns are removed first and one is then put before each line feed. Adding them
  // straight away could give CR CR LF where a line already had one.
  std::string lf_only = signed_text;
  std::erase(lf_only, '\r');
  std::string crlf;
  for (const char c : lf_only) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string tampered = signed_text;
  // The replacement has the same length and leaves the structure alone, so the message still opens
  // as signed and only the signature check fails.
  tampered.replace(tampered.find("Bonn"), 4, "Bomm");
  struct Case {
    std::string what;
    std::string raw;
    bool verified;
    bool trusted;
    std::string content_has;
  };
  // verified and trusted are separate answers: the self-signed signer has a correct signature but
  // no trusted root behind it, so it gives true and false.
  const std::vector<Case> cases = {
      {"LF as openssl writes it", signed_text, true, true, "aus Bonn"},
      {"CRLF throughout", crlf, true, true, "aus Bonn"},
      {"bare LF only", lf_only, true, true, "aus Bonn"},
      {"signed part ending in a blank line", text(read("signed-blank.eml")), true, true, "Zeile\r\n\r\n"},
      {"changed signed part", tampered, false, false, "aus Bomm"},
      {"self-signed signer", text(read("signed-self.eml")), true, false, "aus Bonn"},
  };
  for (const Case& c : cases) {
    const auto opened = open(Bytes(c.raw.begin(), c.raw.end()));
    ASSERT_TRUE(opened) << c.what;
    EXPECT_TRUE(opened->is_signed) << c.what;
    EXPECT_EQ(opened->verified, c.verified) << c.what;
    EXPECT_EQ(opened->trusted, c.trusted) << c.what;
    EXPECT_NE(text(opened->content).find(c.content_has), std::string::npos) << c.what;
    // openssl begins its output with MIME-Version, so content starting that way would be the
    // wrapper and not the signed part.
    EXPECT_FALSE(text(opened->content).starts_with("MIME-Version")) << c.what;
    if (c.verified) {
      EXPECT_TRUE(opened->signer_certificate) << c.what;
      EXPECT_FALSE(opened->out_of_time) << c.what;
    }
  }
  // The CR LF before the delimiter is not part of the signed part; the
  // blank line before it is.
  const auto blank = open(read("signed-blank.eml"));
  ASSERT_TRUE(blank);
  EXPECT_EQ(text(blank->content), "Content-Type: text/plain\r\n\r\nZeile\r\n\r\n");
}

TEST_F(OpenTest, EncryptedLayersAndOwnCertificates) {
  // Makes both nestings, the signature inside the encryption and around it. Each must end with the
  // same four flags set, so what one layer sets has to survive the opening of the next.
  sign("body.eml", "s.eml");
  encrypt("s.eml", "signed-then-encrypted.eml");
  encrypt("body.eml", "e.eml");
  sign("e.eml", "encrypted-then-signed.eml");
  encrypt("body.eml", "for-second.eml", "own2");
  encrypt("body.eml", "for-stranger.eml", "stranger");
  {
    const auto opened = open(read("signed-then-encrypted.eml"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->encrypted && opened->is_signed && opened->verified && opened->trusted);
    // Begins with the header of body.eml itself, so both wrappers are gone.
    EXPECT_TRUE(text(opened->content).starts_with("Content-Type: text/plain")) << text(opened->content);
  }
  {
    const auto opened = open(read("encrypted-then-signed.eml"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->encrypted && opened->is_signed && opened->verified && opened->trusted);
    EXPECT_NE(text(opened->content).find("aus Bonn\r\n"), std::string::npos);
  }
  // Every own certificate in order, retired ones too; the first failure is silent.
  own_certs = {own("own1"), own("own2", true)};
  // own1 cannot open this mail and own2 is retired. Retiring keeps a certificate from being chosen
  // for an address but not from decrypting.
  const auto second = open(read("for-second.eml"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->encrypted);
  EXPECT_FALSE(second->is_signed);
  EXPECT_EQ(text(second->content), body);

  // Encrypted to a certificate that is not among own_certs. Having no own certificate at all, as
  // below, gives the same error.
  const auto stranger = open(read("for-stranger.eml"));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), OpenError::no_key);
  own_certs.clear();
  const auto none = open(read("for-second.eml"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), OpenError::no_key);
}

// ECDSA signers (a self-signed P-256 or P-384 certificate, made by openssl
// cms, also named by key identifier) verify and show as untrusted, not as
// broken; a signature sent without the signer's certificate is not
// checkable (the unknown-signer status) unless the user holds that
// certificate, and only changed bytes show as broken.
TEST_F(OpenTest, EcdsaAndKeyIdSignersAndSignaturesWithoutCertificates) {
  for (const std::string curve : {"P-256", "P-384"}) {
    // Makes a new key and certificate for each curve under the same names, replacing those of the
    // curve before.
    openssl(
        "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:" + curve +
        " -nodes -days 30 -subj /CN=Kurve/emailAddress=kurve@example.org -addext subjectAltName=email:kurve@example.org"
        " -keyout kurve.key -out kurve.pem");
    struct Case {
      std::string extra;
      bool hold_certificate;
      bool verified;
      bool unknown;
    };
    // By default openssl names the signer by issuer and serial number, -keyid names it by key
    // identifier, and -nocerts leaves the certificate out. In the last row confirmed supplies the
    // certificate that the mail lacks, so the signature can be checked and the signer is trusted
    // as well.
    for (const Case& c : {Case{"", false, true, false}, Case{"-keyid", false, true, false},
                          Case{"-nocerts", false, false, true}, Case{"-nocerts -keyid", true, true, false}}) {
      const std::string what = curve + " " + c.extra;
      sign("body.eml", "kurve.eml", "kurve", c.extra);
      // Emptied for every row, since the last row of P-256 would otherwise leave its certificate
      // in the list for P-384.
      confirmed.clear();
      openssl("x509 -in kurve.pem -outform DER -out kurve.der");
      if (c.hold_certificate) confirmed.push_back(read("kurve.der"));
      const auto opened = open(read("kurve.eml"));
      ASSERT_TRUE(opened) << what;
      EXPECT_EQ(opened->verified, c.verified) << what;
      EXPECT_EQ(opened->unknown_signer, c.unknown) << what;
      const nlohmann::json status = secure::smime::message_security_status(*opened, "kurve@example.org");
      EXPECT_EQ(status["signatureBroken"], false) << what;
      EXPECT_EQ(status["signatureUnknown"], c.unknown) << what;
      // Held and confirmed: valid; otherwise self-signed and untrusted.
      EXPECT_EQ(status["signatureValid"], c.verified && c.hold_certificate) << what;
      EXPECT_EQ(status["signatureUntrusted"], c.verified && !c.hold_certificate) << what;
    }
    // The same signature over changed bytes is broken.
    sign("body.eml", "kurve.eml", "kurve");
    std::string changed = text(read("kurve.eml"));
    const std::size_t at = changed.find("aus Bonn");
    ASSERT_NE(at, std::string::npos);
    // Eight bytes replace eight, so only the signed text changes and the message still parses.
    changed.replace(at, 8, "aus Bann");
    const auto opened = open(bytes_of(changed));
    ASSERT_TRUE(opened);
    EXPECT_EQ(secure::smime::message_security_status(*opened, "kurve@example.org")["signatureBroken"], true) << curve;
  }
}

TEST_F(OpenTest, OnlyFourLayersAreOpened) {
  sign("body.eml", "l1.eml");
  // Each file wraps the one before in another signature, so l5.eml has five layers around the
  // body.
  for (int i = 2; i <= 5; ++i) sign("l" + std::to_string(i - 1) + ".eml", "l" + std::to_string(i) + ".eml");
  const auto opened = open(read("l5.eml"));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->verified);
  // The fifth layer stays as it is.
  const std::string content = text(opened->content);
  EXPECT_NE(content.find("multipart/signed"), std::string::npos);
  // Equal positions from both ends mean that the body does not appear twice.
  EXPECT_EQ(content.find("aus Bonn"), content.rfind("aus Bonn"));
  // Four layers open down to the body, so the limit itself is still allowed.
  const auto four = open(read("l4.eml"));
  ASSERT_TRUE(four);
  EXPECT_EQ(text(four->content).find("multipart/signed"), std::string::npos);
}

TEST_F(OpenTest, Errors) {
  // With -nodetach the content sits inside the signature structure and there is no
  // multipart/signed around it.
  sign("body.eml", "nodetach.eml", "anna", "-nodetach");
  encrypt("body.eml", "enc.eml");
  std::string no_smime_type = text(read("enc.eml"));
  const std::size_t param = no_smime_type.find(" smime-type=enveloped-data;");
  // Checked before the erase, which would throw for a position of npos.
  ASSERT_NE(param, std::string::npos) << no_smime_type;
  no_smime_type.erase(param, std::string(" smime-type=enveloped-data;").size());
  std::string no_boundary = text(read("nodetach.eml"));
  struct Case {
    std::string what;
    std::string raw;
    std::optional<OpenError> error;
  };
  // unsupported stands for a form that is recognised but not opened, unreadable for a message
  // whose structure does not hold. A row without an error must open.
  const std::vector<Case> cases = {
      {"signed data", text(read("nodetach.eml")), OpenError::unsupported},
      {"no smime-type is enveloped data", no_smime_type, std::nullopt},
      {"certs-only", "Content-Type: application/pkcs7-mime; smime-type=certs-only\n\nMIIB\n", OpenError::unsupported},
      {"multipart without boundary", "Content-Type: multipart/mixed\n\nx\n", OpenError::unreadable},
      {"signature not base64",
       "Content-Type: multipart/signed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n--b\n"
       "Content-Type: application/pkcs7-signature\n\n!!!!\n--b--\n",
       OpenError::unreadable},
      {"no second delimiter", "Content-Type: multipart/signed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n",
       OpenError::unreadable},
      {"empty input", "", OpenError::unreadable},
  };
  for (const Case& c : cases) {
    const auto opened = open(Bytes(c.raw.begin(), c.raw.end()));
    EXPECT_EQ(opened.ok(), !c.error) << c.what;
    // The details are read only when the outcome is the expected kind, so a wrong one is reported
    // above without touching a missing error or value.
    if (c.error && !opened) {
      EXPECT_EQ(opened.error(), *c.error) << c.what;
    }
    if (!c.error && opened) {
      EXPECT_TRUE(opened->encrypted) << c.what;
    }
  }
  // A signature that does not verify opens all the same.
  const std::string bad =
      "Content-Type: multipart/signed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n--b\n"
      "Content-Type: application/pkcs7-signature\n\nAAAA\n--b--\n";
  // AAAA is sound base64 for three zero bytes, which form no signature, so the mail opens
  // unverified. The !!!! in the table is not base64 at all and makes the mail unreadable.
  const auto opened = open(Bytes(bad.begin(), bad.end()));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->is_signed);
  EXPECT_FALSE(opened->verified);
  // The line feeds became CR LF, and the line end before the delimiter belongs to the delimiter,
  // so the part stops at "hi".
  EXPECT_EQ(text(opened->content), "Content-Type: text/plain\r\n\r\nhi");
}

TEST_F(OpenTest, CheckTime) {
  const std::int64_t now = util::unix_now();
  const std::int64_t year = 365 * 86400;
  sign("body.eml", "timed.eml");
  // With -noattr the signature has no signed attributes and so no signing time; such a mail is
  // judged at the time handed in.
  sign("body.eml", "untimed.eml", "self", "-noattr");
  // A year after the signer expired, the signature made within its validity
  // is judged at its signing time.
  const auto late = open(read("timed.eml"), now + year);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->verified);
  EXPECT_TRUE(late->trusted);
  EXPECT_FALSE(late->out_of_time);
  // now was read before signing, so the signing time lies at or just after it. A check at the time
  // handed in would be a year off and miss this window.
  EXPECT_LE(late->check_time, now + 5);
  EXPECT_GE(late->check_time, now - 60);
  // Seen from a year ago the signing time lies in the future and is not used. The check falls on
  // now - year, before the certificate begins.
  const auto early = open(read("timed.eml"), now - year);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->check_time, now - year);
  EXPECT_TRUE(early->out_of_time);
  EXPECT_FALSE(early->trusted);

  // A confirmed signer is trusted while it is valid at the check time.
  confirmed = {read("self.der")};
  // The same signer is untrusted in SignedLayers; being in confirmed is what changes the answer
  // here.
  const auto confirmed_now = open(read("untimed.eml"), now);
  ASSERT_TRUE(confirmed_now);
  EXPECT_TRUE(confirmed_now->trusted);
  // With no signing time to go by, the check falls two years ahead, after the certificate has
  // ended. Confirmation does not outweigh that.
  const auto confirmed_late = open(read("untimed.eml"), now + 2 * year);
  ASSERT_TRUE(confirmed_late);
  EXPECT_EQ(confirmed_late->check_time, now + 2 * year);
  EXPECT_FALSE(confirmed_late->trusted);
  EXPECT_TRUE(confirmed_late->out_of_time);
}

TEST_F(OpenTest, MailFromGpgsm) {
  const test_support::CommandOutcome made = test_support::run_command(
      std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/smime/make_gpgsm_mail.sh " + dir.string() + " 2>&1", 120);
  ASSERT_EQ(made.status, 0) << made.out;
  // Both mails must give back exactly the bytes of this file.
  const std::string part = text(read("part.eml"));

  // Indefinite lengths and the content in pieces, as gpgsm writes them.
  const auto encrypted = open(read("gpgsm-encrypted.eml"));
  ASSERT_TRUE(encrypted);
  EXPECT_TRUE(encrypted->encrypted);
  EXPECT_FALSE(encrypted->is_signed);
  EXPECT_EQ(text(encrypted->content), part);

  // A self-signed signer that gpgsm made and carried in its signature.
  const auto self = open(read("gpgsm-signed.eml"));
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->verified);
  EXPECT_FALSE(self->trusted);
  // confirmed is still empty at this point, so the certificate can only come from the signature
  // itself.
  EXPECT_EQ(self->signer_certificate, read("gpgsm-self.der"));
  EXPECT_EQ(text(self->content), part);
  const nlohmann::json untrusted = secure::smime::message_security_status(*self, "selbst@example.org");
  EXPECT_EQ(untrusted["signatureUntrusted"], true);
  EXPECT_EQ(untrusted["signatureValid"], false);
  EXPECT_EQ(untrusted["untrustedReason"], "selfSigned");
  EXPECT_EQ(untrusted["certIssuer"], "Gpgsm Selbst");
  EXPECT_EQ(untrusted["signerEmail"], "selbst@example.org");

  // Once the user confirmed it, the same signer is trusted.
  confirmed = {read("gpgsm-self.der")};
  const auto confirmed_self = open(read("gpgsm-signed.eml"));
  ASSERT_TRUE(confirmed_self);
  EXPECT_TRUE(confirmed_self->trusted);
  const nlohmann::json trusted = secure::smime::message_security_status(*confirmed_self, "selbst@example.org");
  EXPECT_EQ(trusted["signatureValid"], true);
  // The reason and the issuer are given for an untrusted signer only; once it is trusted both are
  // null.
  EXPECT_EQ(trusted["untrustedReason"], nullptr);
  EXPECT_EQ(trusted["certIssuer"], nullptr);
}

TEST_F(OpenTest, StatusFlags) {
  sign("body.eml", "status.eml");
  const auto opened = open(read("status.eml"));
  ASSERT_TRUE(opened);
  // Copies of a real result with a few fields changed reach states that would otherwise each need
  // a mail of their own.
  OpenedMessage untrusted = *opened;
  untrusted.trusted = false;
  // 400 days ahead lies past the end of the signer's certificate, which makes the reason
  // "expired".
  untrusted.check_time = util::unix_now() + 400 * 86400;
  OpenedMessage revoked = *opened;
  // Revocation is reported as a state of its own: although trusted is false as well,
  // signatureUntrusted must stay false.
  revoked.revoked = true;
  revoked.trusted = false;
  OpenedMessage unknown;
  unknown.is_signed = true;
  // This flag is the only difference from broken below; without it a signature that was not
  // verified counts as broken.
  unknown.unknown_signer = true;
  OpenedMessage broken;
  broken.is_signed = true;
  OpenedMessage pgp;
  // Has a signer address but no certificate, so the status can be valid while certValidFrom is
  // null.
  pgp.is_signed = pgp.verified = pgp.trusted = true;
  pgp.signer_email = "pgp@example.org";
  struct Case {
    std::string what;
    // Points to the locals above, which outlive the table.
    const OpenedMessage* message;
    std::optional<std::string_view> from;
    nlohmann::json expected;  // the members to compare
  };
  const std::vector<Case> cases = {
      {"trusted, sender in other case",
       &*opened,
       "ANNA@example.org",
       {{"signatureValid", true},
        {"signerMismatch", false},
        {"signatureUntrusted", false},
        {"certIssuer", nullptr},
        {"signerEmail", "anna@example.org"},
        {"untrustedReason", nullptr}}},
      {"other sender",
       &*opened,
       "anna@example.org.de",
       {{"signatureValid", false},
        {"signatureUntrusted", false},
        {"signatureDistrusted", false},
        {"signerMismatch", true}}},
      {"no sender", &*opened, std::nullopt, {{"signatureValid", false}, {"signerMismatch", true}}},
      {"untrusted and expired at the check time",
       &untrusted,
       "anna@example.org",
       {{"signatureUntrusted", true}, {"untrustedReason", "expired"}, {"certIssuer", "Firma Wurzel RSA"}}},
      {"revoked",
       &revoked,
       "anna@example.org",
       {{"signatureRevoked", true}, {"signatureUntrusted", false}, {"signatureValid", false}}},
      {"unknown PGP signer",
       &unknown,
       std::nullopt,
       {{"signed", true}, {"signatureUnknown", true}, {"signatureBroken", false}, {"signerEmail", nullptr}}},
      {"broken signature", &broken, std::nullopt, {{"signatureBroken", true}, {"signatureUnknown", false}}},
      {"PGP signer",
       &pgp,
       "pgp@example.org",
       {{"signatureValid", true}, {"signerEmail", "pgp@example.org"}, {"certValidFrom", nullptr}}},
  };
  for (const Case& c : cases) {
    const nlohmann::json status = secure::smime::message_security_status(*c.message, c.from);
    // at throws for a missing member, where [] on a const object would be undefined. A row
    // compares only the members it names; the size check below notices one added or lost.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(status.at(key), value) << c.what << ": " << key;
    EXPECT_EQ(status.size(), 19u) << c.what;
  }
  const nlohmann::json trusted = secure::smime::message_security_status(*opened, "anna@example.org");
  EXPECT_TRUE(trusted["certValidFrom"].is_number());
  EXPECT_TRUE(trusted["certValidTo"].is_number());
  // The text is the decoded body without its header.
  EXPECT_EQ(trusted["text"],
            "Gr\xc3\xbc\xc3\x9f"
            "e aus Bonn\r\n");
  EXPECT_EQ(trusted["html"], nullptr);
}

TEST(Status, BodiesInlineImagesAndAttachments) {
  // The mixed message holds a related part and three more parts. The HTML refers to logo and to
  // bild; the second reference goes on with an ideographic space (E3 80 80), which ends the
  // identifier just as a blank would. Nothing refers to nicht.
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>Hallo<img src=\"cid:logo\"><img src='cid:bild\xe3\x80\x80x'></p>\r\n"
      "--r\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
      "--r\r\nContent-Type: IMAGE/Gif\r\nContent-ID: <bild>\r\n\r\nGIF\r\n"
      "--r\r\nContent-Type: image/png\r\nContent-ID: <nicht>\r\n\r\nPNG\r\n"
      "--r--\r\n"
      "--m\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\nContent-Disposition: attachment\r\n\r\nX\r\n"
      "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n%PDF\r\n"
      "--m\r\nContent-Type: application\r\nContent-Disposition: attachment\r\n\r\nzz\r\n"
      "--m--\r\n";
  OpenedMessage message;
  message.content = bytes_of(mail);
  const nlohmann::json status = secure::smime::message_security_status(message, std::nullopt);
  EXPECT_EQ(status["html"].get<std::string>().substr(0, 8), "<p>Hallo");
  EXPECT_EQ(status["text"], nullptr);
  // Of the six parts besides the HTML, the two that it refers to inside the related part are
  // inline. The other four are attachments, in message order: nicht, the second logo, a.pdf and
  // the one with the incomplete type.
  ASSERT_EQ(status["inline"].size(), 2u) << status.dump();
  EXPECT_EQ(status["inline"][0], (nlohmann::json{{"cid", "logo"}, {"type", "image/png"}, {"base64", "AAEC"}}));
  EXPECT_EQ(status["inline"][1]["cid"], "bild");
  // The type is passed on as written, not in lower case.
  EXPECT_EQ(status["inline"][1]["type"], "IMAGE/Gif");
  ASSERT_EQ(status["attachments"].size(), 4u) << status.dump();
  EXPECT_EQ(status["attachments"][0]["name"], "Anhang");  // not referenced
  EXPECT_EQ(status["attachments"][1]["name"], "Anhang");  // a disposition of attachment
  // The content is the four bytes of %PDF, since the CR LF before the delimiter does not count. In
  // base64 they are JVBERg==.
  EXPECT_EQ(status["attachments"][2],
            (nlohmann::json{{"name", "a.pdf"}, {"type", "application/pdf"}, {"size", 4}, {"base64", "JVBERg=="}}));
  // A type without a subtype is replaced by the general binary type.
  EXPECT_EQ(status["attachments"][3]["type"], "application/octet-stream");

  // Bytes that are no mail still give a full answer: the bodies are null, while the lists are
  // empty arrays and not null.
  message.content = bytes_of("\x01\x02 nichts");
  const nlohmann::json nothing = secure::smime::message_security_status(message, "a@b");
  EXPECT_EQ(nothing["html"], nullptr);
  EXPECT_EQ(nothing["text"], nullptr);
  EXPECT_EQ(nothing["inline"], nlohmann::json::array());
  EXPECT_EQ(nothing["attachments"], nlohmann::json::array());
}

TEST(OpenHelpers, Table) {
  struct Case {
    std::string in;
    std::string crlf;
  };
  // A line feed gets a carriage return unless it already has one, and a lone carriage return is
  // left as it is.
  for (const Case& c :
       std::vector<Case>{{"a\nb\r\nc\n", "a\r\nb\r\nc\r\n"}, {"\n\n", "\r\n\r\n"}, {"", ""}, {"\r", "\r"}}) {
    EXPECT_EQ(text(util::to_crlf(bytes_of(c.in))), c.crlf);
  }
  // Blank, tab, line feed, form feed and carriage return are removed; the vertical tab stays.
  EXPECT_EQ(util::strip_base64_whitespace("A B\tC\nD\fE\rF\vG"), "ABCDEF\vG");
  const std::string hay = "abcabc";
  // "bc" stands at 1 and 4. A search from 2 finds the second, from 5 only "c" is left, and a start
  // of 9 lies past the length of 6 and finds nothing.
  EXPECT_EQ(secure::smime::find_from(bytes_of(hay), "bc", 2), 4u);
  EXPECT_EQ(secure::smime::find_from(bytes_of(hay), "bc", 5), std::nullopt);
  EXPECT_EQ(secure::smime::find_from(bytes_of(hay), "bc", 9), std::nullopt);
}

}  // namespace
