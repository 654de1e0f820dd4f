// Opening PGP/MIME mail that gpg signed and encrypted, wrapped here into
// RFC 3156 layouts, with keys gpg made (tests/secure/openpgp/make_keys.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "secure/openpgp/decrypt.hpp"
#include "secure/smime/open.hpp"
#include "secure/smime/status.hpp"
#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using secure::openpgp::StoredKey;
using secure::smime::Bytes;
using secure::smime::OpenError;

// Set once in SetUpTestSuite and shared by the helpers, which take names relative to it, so none
// of them can be used before the suite is set up.
fs::path dir;

// Reads raw bytes, so CRLF survives. A missing file yields an empty string and no failure, and
// shows up later as an empty key or mail.
std::string slurp(const std::string& name) {
  std::ifstream in(dir / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& bytes) { return std::string(util::as_text(bytes)); }

// The temporary stream closes at the end of the statement, so the content is on disk before a
// following gpg or openssl command reads it.
void write(const std::string& name, std::string_view content) {
  std::ofstream(dir / name, std::ios::binary) << content;
}

// gpg in the fixture's home, run in the folder.
std::string gpg(const std::string& arguments) {
  // The whole command reaches sh as one quoted argument; that inner shell then splits `arguments`,
  // so quotes inside them work, as in the user ID passed to --quick-gen-key.
  const test_support::CommandOutcome outcome = test_support::run_command(
      "sh -c " + test_support::shell_quote("cd " + dir.string() + " && GNUPGHOME=" + (dir / "gnupg").string() +
                                           " gpg --batch --yes --trust-model always --pinentry-mode loopback " +
                                           arguments + " 2>/dev/null"));
  // EXPECT, since gtest's ASSERT macros can't return from a function with a value; after a failure
  // the caller goes on with whatever was printed.
  EXPECT_EQ(outcome.status, 0) << arguments;
  return outcome.out;
}

// The trailing newline must go: the result is pasted into a shell command, which a newline would
// cut in two.
std::string fpr(const std::string& name) {
  std::string f = slurp(name + ".fpr");
  while (!f.empty() && f.back() == '\n') f.pop_back();
  return f;
}

// The CRLF in front of each boundary belongs to the boundary, so a part that ends in CRLF keeps
// its own and stays byte for byte what gpg signed. "vorher" is preamble outside the signed part.
// Nested mails need different boundaries, or the outer split would cut at the inner ones.
std::string signed_mail(const std::string& part, const std::string& signature, const std::string& boundary = "sig") {
  return "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n protocol=\"application/pgp-signature\"; "
         "boundary=\"" +
         boundary + "\"\r\n\r\nvorher\r\n--" + boundary + "\r\n" + part + "\r\n--" + boundary +
         "\r\nContent-Type: application/pgp-signature\r\n\r\n" + signature + "\r\n--" + boundary + "--\r\n";
}

std::string encrypted_mail(const std::string& armored) {
  return "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"enc\"\r\n\r\n"
         "--enc\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
         "--enc\r\nContent-Type: application/octet-stream\r\n\r\n" +
         armored + "\r\n--enc--\r\n";
}

// Uses CRLF throughout, because the signatures are made over these exact bytes in part.txt.
const std::string part = "Content-Type: text/plain; charset=utf-8\r\n\r\nHallo Bert\r\n";

class OpenPgpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = test_support::make_temp_dir("quelmar-pgp");
    const test_support::CommandOutcome made = test_support::run_command(
        std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/openpgp/make_keys.sh " + dir.string() + " 2>&1", 120);
    ASSERT_EQ(made.status, 0) << made.out;
    // The same bytes as `part`, so a signature over the file fits a mail built from the string.
    write("part.txt", part);
  }
  static void TearDownTestSuite() {
    // The agent gpg started goes first; it removes its sockets as it ends.
    test_support::run_command("gpgconf --homedir " + (dir / "gnupg").string() + " --kill all 2>/dev/null");
    // With an error code remove_all doesn't throw, so leftovers in the folder don't fail the
    // suite.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  static StoredKey secret(const std::string& name, const std::string& password = "") {
    return {slurp(name + ".sec.asc"), password, true};
  }
  static StoredKey public_key(const std::string& name) { return {slurp(name + ".pub.asc"), "", false}; }

  // Takes `keys` as they are at the moment of the call, so a test can swap them between two mails.
  // The real clock is used because keys and certificates are generated during the run.
  util::Result<secure::smime::OpenedMessage, OpenError> open(const std::string& raw) {
    secure::smime::OpenInputs inputs;
    inputs.pgp_keys = keys;
    inputs.now = util::unix_now();
    return secure::smime::open_secured_message(bytes_of(raw), inputs);
  }

  // gtest builds a new fixture object for each test after the suite's setup, so the key files
  // already exist here and keys assigned in one test don't reach the next.
  std::vector<StoredKey> keys = {secret("rsa"), secret("ed", "geheim")};
};

TEST_F(OpenPgpTest, DetachedSignatures) {
  const std::string binary = gpg("--armor --detach-sign -u " + fpr("rsa") + " -o - part.txt");
  // A text signature is computed over line endings normalised to CRLF, a binary one over the bytes
  // as they are.
  const std::string textmode = gpg("--armor --textmode --detach-sign -u " + fpr("rsa") + " -o - part.txt");
  // This key is in gpg's home but not among `keys`, so the signature is sound while its signer
  // can't be found.
  const std::string unknown = gpg("--armor --detach-sign -u " + fpr("nouid") + " -o - part.txt");
  // The armour's first line of data made into no base64 at all.
  std::string corrupted = binary;
  // A blank line ends the armour headers; adding 2 steps over both newlines to the first data
  // character. The replacement stops before the next newline, leaving the other lines intact.
  const std::size_t data = corrupted.find("\n\n") + 2;
  corrupted.replace(data, corrupted.find('\n', data) - data, "#### kaputt ####");
  std::string lf_part = part;
  // Only the part loses its CRs, the wrapper keeps them. The binary signature covers the CRLF
  // form, so it verifies only if the line endings are restored before the check.
  std::erase(lf_part, '\r');
  // `verified` and `unknown` exclude each other; both false means the signature is broken.
  struct Case {
    std::string what;
    std::string mail;
    bool verified;
    bool unknown;
  };
  // A signature that can't be decoded counts as unknown, not broken, since it says nothing about
  // the part. One changed letter, Bert to Bort, under a readable signature by a stored key is
  // broken.
  const std::vector<Case> cases = {
      {"binary signature", signed_mail(part, binary), true, false},
      {"text signature", signed_mail(part, textmode), true, false},
      {"binary signature, mail stored with LF", signed_mail(lf_part, binary), true, false},
      {"text signature, LF", signed_mail(lf_part, textmode), true, false},
      {"unknown signer", signed_mail(part, unknown), false, true},
      {"corrupted armour", signed_mail(part, corrupted), false, true},
      {"changed part", signed_mail("Content-Type: text/plain\r\n\r\nHallo Bort\r\n", binary), false, false},
  };
  for (const Case& c : cases) {
    const auto opened = open(c.mail);
    ASSERT_TRUE(opened) << c.what;
    EXPECT_TRUE(opened->is_signed) << c.what;
    EXPECT_EQ(opened->verified, c.verified) << c.what;
    EXPECT_EQ(opened->trusted, c.verified) << c.what;
    EXPECT_EQ(opened->unknown_signer, c.unknown) << c.what;
    // An address is given only for a verified signature; an unknown or broken one names nobody.
    EXPECT_EQ(opened->signer_email, c.verified ? std::optional<std::string>("anna@example.org") : std::nullopt)
        << c.what;
    // Only the beginning is compared: it holds no line ending and is the same in the CRLF, LF and
    // changed parts.
    EXPECT_TRUE(text(opened->content).starts_with("Content-Type: text/plain")) << c.what;
    // The sender is spelled in other case than the key's address, so a valid status also shows
    // that the comparison ignores case.
    const nlohmann::json status = secure::smime::message_security_status(*opened, "Anna@Example.org");
    EXPECT_EQ(status["signatureValid"], c.verified) << c.what;
    EXPECT_EQ(status["signatureBroken"], !c.verified && !c.unknown) << c.what;
  }
  // A stored public key verifies as well; the signed part is taken as split.
  keys = {public_key("ed"), public_key("rsa")};
  // The signer's key stands second, so the search has to go past a key that doesn't fit.
  const auto by_public = open(signed_mail(part, binary));
  ASSERT_TRUE(by_public);
  EXPECT_TRUE(by_public->verified);
  EXPECT_EQ(text(by_public->content), part);
}

TEST_F(OpenPgpTest, EncryptedMessages) {
  const std::string to_both = gpg("--armor -r " + fpr("rsa") + " -r " + fpr("ed") + " -e -o - part.txt");
  // -z 0 turns compression off, so the decrypted data holds the text directly instead of a
  // compressed packet.
  const std::string to_ed = gpg("--armor -r " + fpr("ed") + " -z 0 -e -o - part.txt");
  // The signature lies within the encrypted data, so the mail has no multipart/signed layer and
  // the verdict must come from decryption.
  const std::string signed_inside = gpg("--armor -r " + fpr("ed") + " -u " + fpr("rsa") + " --sign -e -o - part.txt");
  const std::string unknown_inside =
      gpg("--armor -r " + fpr("rsa") + " -u " + fpr("nouid") + " --sign -e -o - part.txt");
  // RFC 2440 has no modification detection code, so this message is refused as unreadable although
  // the key fits.
  const std::string no_mdc = gpg("--armor --rfc2440 --cipher-algo AES256 -r " + fpr("rsa") + " -e -o - part.txt");
  // An empty `error` means the mail must open; the two flags are then compared, and stay unused in
  // rows that expect an error.
  struct Case {
    std::string what;
    std::vector<StoredKey> keys;
    std::string mail;
    std::optional<OpenError> error;
    bool verified = false;
    bool unknown = false;
  };
  // A wrong password ends as no_key, just like having only public keys. With two secret keys, rsa
  // fails on a message addressed to ed alone and the next key is tried. Damaged or incomplete
  // input is unreadable even with a usable key.
  const std::vector<Case> cases = {
      {"two recipients, first key", {secret("rsa")}, encrypted_mail(to_both), std::nullopt},
      {"second key after a failing first",
       {secret("rsa"), secret("ed", "geheim")},
       encrypted_mail(to_ed),
       std::nullopt},
      {"wrong password, no other key", {secret("ed", "falsch")}, encrypted_mail(to_ed), OpenError::no_key},
      {"only public keys", {public_key("rsa"), public_key("ed")}, encrypted_mail(to_both), OpenError::no_key},
      {"signed inside by a stored key",
       {secret("ed", "geheim"), public_key("rsa")},
       encrypted_mail(signed_inside),
       std::nullopt,
       true},
      {"signed inside by an unknown key", {secret("rsa")}, encrypted_mail(unknown_inside), std::nullopt, false, true},
      {"no integrity protection", {secret("rsa")}, encrypted_mail(no_mdc), OpenError::unreadable},
      {"not an armoured message", {secret("rsa")}, encrypted_mail("hallo"), OpenError::unreadable},
      {"one part only",
       {secret("rsa")},
       "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=enc\r\n\r\n--enc\r\n"
       "Version: 1\r\n--enc--\r\n",
       OpenError::unreadable},
  };
  for (const Case& c : cases) {
    keys = c.keys;
    const auto opened = open(c.mail);
    ASSERT_EQ(opened.ok(), !c.error) << c.what;
    if (c.error) {
      EXPECT_EQ(opened.error(), *c.error) << c.what;
      // There is no opened message to look at after an error.
      continue;
    }
    EXPECT_TRUE(opened->encrypted) << c.what;
    EXPECT_EQ(text(opened->content), part) << c.what;
    EXPECT_EQ(opened->verified, c.verified) << c.what;
    // No row has a broken inner signature, so verified or unknown covers the signed ones; mails
    // that are merely encrypted must not count as signed.
    EXPECT_EQ(opened->is_signed, c.verified || c.unknown) << c.what;
    EXPECT_EQ(opened->unknown_signer, c.unknown) << c.what;
  }
  // Only public keys: the message is not even read.
  keys = {public_key("rsa")};
  // The same kind of text gives unreadable when a secret key is present, so no_key here proves
  // that the keys are checked before the armour.
  const auto unread = open(encrypted_mail("kein Armour"));
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), OpenError::no_key);
}

// The outer signature is good and the inner one is not; the result must be the inner verdict, with
// neither verified nor unknown set.
TEST_F(OpenPgpTest, BrokenInnerSignatureClearsAnOuterVerdict) {
  const std::string inner_signature = gpg("--armor --detach-sign -u " + fpr("rsa") + " -o - part.txt");
  // The signature was made over part.txt but is put next to a different text, so it can't match.
  const std::string inner = signed_mail("Content-Type: text/plain\r\n\r\nverändert\r\n", inner_signature, "innen");
  // gpg has to sign exactly the bytes that become the outer mail's first part.
  write("inner.eml", inner);
  const std::string outer_signature = gpg("--armor --detach-sign -u " + fpr("rsa") + " -o - inner.eml");
  const auto opened = open(signed_mail(inner, outer_signature));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->is_signed);
  EXPECT_FALSE(opened->verified);
  EXPECT_FALSE(opened->unknown_signer);
}

// A key revoked after it signed: the signature shows as made by a revoked
// signer (as `gpg --verify` says: good signature, revoked key), never as
// broken; changed bytes under the same key still show as broken.
TEST_F(OpenPgpTest, ASignatureByAKeyRevokedSinceShowsAsRevoked) {
  gpg("--passphrase '' --quick-gen-key 'Rita <rita@example.org>' rsa2048 sign,cert never");
  std::string listing = gpg("--with-colons --list-keys rita@example.org");
  const std::size_t fpr_at = listing.find("\nfpr:");
  ASSERT_NE(fpr_at, std::string::npos);
  // A colon listing has empty fields before the value: from "fpr:::::::::ABCD:" the skip of 5
  // passes "\nfpr:", the search passes the remaining colons, and ABCD is cut out up to the next
  // one. The first such record belongs to the primary key.
  const std::size_t value = listing.find_first_not_of(':', fpr_at + 5);
  const std::string rita = listing.substr(value, listing.find(':', value) - value);
  // Must come before the import below, as gpg won't sign with a revoked key.
  const std::string signature = gpg("--armor --detach-sign -u " + rita + " -o - part.txt");
  // Exported now, because an export shows the keyring's present state and would carry the
  // revocation later.
  const StoredKey before{gpg("--armor --export " + rita), "", false};
  // The revocation certificate gpg wrote when it made the key, made importable.
  std::string revocation = slurp("gnupg/openpgp-revocs.d/" + rita + ".rev");
  // gpg puts a colon before the BEGIN line to guard against accidental import; the match starts at
  // that colon, so erasing one character restores the armour.
  const std::size_t colon = revocation.find(":-----BEGIN");
  ASSERT_NE(colon, std::string::npos);
  revocation.erase(colon, 1);
  write("rita.rev", revocation);
  gpg("--import rita.rev");
  const StoredKey revoked{gpg("--armor --export " + rita), "", false};
  // Had the import changed nothing, both exports would be equal and the checks below would run on
  // an unrevoked key.
  ASSERT_NE(revoked.armored, before.armored);

  keys = {revoked};
  const auto opened = open(signed_mail(part, signature));
  ASSERT_TRUE(opened);
  // The signature still fits the bytes, so it stays verified; the revocation only takes away the
  // trust and sets its own flag.
  EXPECT_TRUE(opened->verified);
  EXPECT_FALSE(opened->trusted);
  EXPECT_TRUE(opened->revoked);
  EXPECT_EQ(opened->signer_email, "rita@example.org");
  const nlohmann::json status = secure::smime::message_security_status(*opened, "rita@example.org");
  EXPECT_EQ(status["signatureRevoked"], true);
  EXPECT_EQ(status["signatureBroken"], false);
  EXPECT_EQ(status["signatureValid"], false);
  EXPECT_EQ(status["signatureUntrusted"], false);

  const auto changed = open(signed_mail("Content-Type: text/plain\r\n\r\nHallo Bort\r\n", signature));
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->verified);
  // Revocation is reported only for a signature that matches; otherwise a changed mail would look
  // merely revoked.
  EXPECT_FALSE(changed->revoked);
  EXPECT_EQ(secure::smime::message_security_status(*changed, "rita@example.org")["signatureBroken"], true);

  // The key as it was before the revocation still verifies as valid.
  keys = {before};
  // Same mail and signature as above: the revocation is known only from the stored copy of the
  // key.
  const auto valid = open(signed_mail(part, signature));
  ASSERT_TRUE(valid);
  EXPECT_TRUE(valid->trusted);
  EXPECT_FALSE(valid->revoked);
}

// openssl in the folder.
std::string openssl(const std::string& arguments) {
  // Error output is kept here, unlike in gpg(), since the results go to files through -out and the
  // text only explains a failure.
  const test_support::CommandOutcome outcome = test_support::run_command(
      "sh -c " + test_support::shell_quote("cd " + dir.string() + " && openssl " + arguments + " 2>&1"));
  EXPECT_EQ(outcome.status, 0) << arguments << ": " << outcome.out;
  return outcome.out;
}

// A forger's self-signed certificate claiming ceo@example.test over one layer,
// a stored OpenPGP key (Anna's) or an unknown one over the other, in both
// orders: each verdict names only its own layer's signer.
TEST_F(OpenPgpTest, MixedLayersEachDescribeOnlyTheirOwnSigner) {
  // The address stands in both the subject and the alternative name. -nodes leaves the key
  // unencrypted, so the signing commands below ask for no password.
  openssl(
      "req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=Chef/emailAddress=ceo@example.test "
      "-addext subjectAltName=email:ceo@example.test -keyout ceo.key -out ceo.pem");
  // S/MIME outside, PGP/MIME inside.
  write("pgp-inner.eml", signed_mail(part, gpg("--armor --detach-sign -u " + fpr("rsa") + " -o - part.txt"), "innen"));
  openssl("cms -sign -in pgp-inner.eml -signer ceo.pem -inkey ceo.key -out smime-outer.eml");
  write("pgp-unknown.eml",
        signed_mail(part, gpg("--armor --detach-sign -u " + fpr("nouid") + " -o - part.txt"), "innen"));
  openssl("cms -sign -in pgp-unknown.eml -signer ceo.pem -inkey ceo.key -out smime-outer-unknown.eml");
  // PGP/MIME outside, S/MIME inside.
  openssl("cms -sign -in part.txt -signer ceo.pem -inkey ceo.key -out smime-inner.eml");
  const std::string smime_inner = slurp("smime-inner.eml");
  const std::string pgp_outer =
      signed_mail(smime_inner, gpg("--armor --detach-sign -u " + fpr("rsa") + " -o - smime-inner.eml"));

  {
    // The inner OpenPGP verdict replaces the outer one completely: the forger's certificate must
    // not remain beside Anna's address.
    const auto opened = open(slurp("smime-outer.eml"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->verified);
    EXPECT_TRUE(opened->trusted);
    EXPECT_EQ(opened->signer_certificate, std::nullopt);
    EXPECT_TRUE(opened->certificates.empty());
    EXPECT_EQ(opened->signer_email, "anna@example.org");
    // With the forged address as sender, Anna's good signature is a mismatch, and no certificate
    // issuer is shown.
    const nlohmann::json as_ceo = secure::smime::message_security_status(*opened, "ceo@example.test");
    EXPECT_EQ(as_ceo["signatureValid"], false);
    EXPECT_EQ(as_ceo["signerMismatch"], true);
    EXPECT_EQ(as_ceo["signerEmail"], "anna@example.org");
    EXPECT_EQ(as_ceo["certIssuer"], nullptr);
    EXPECT_EQ(secure::smime::message_security_status(*opened, "anna@example.org")["signatureValid"], true);
  }
  {
    // The outer certificate names the very sender asked about, yet the unknown inner signature
    // decides and no address is given.
    const auto opened = open(slurp("smime-outer-unknown.eml"));
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->verified);
    EXPECT_EQ(opened->signer_certificate, std::nullopt);
    const nlohmann::json status = secure::smime::message_security_status(*opened, "ceo@example.test");
    EXPECT_EQ(status["signatureUnknown"], true);
    EXPECT_EQ(status["signatureValid"], false);
    EXPECT_EQ(status["signerEmail"], nullptr);
  }
  {
    // The reverse nesting: the certificate's signature fits its bytes, so it is verified, but a
    // self-signed certificate isn't trusted. Anna's address from the outer layer must be gone; the
    // status takes the address from the certificate.
    const auto opened = open(pgp_outer);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->verified);
    EXPECT_FALSE(opened->trusted);
    ASSERT_TRUE(opened->signer_certificate);
    EXPECT_EQ(opened->signer_email, std::nullopt);
    const nlohmann::json as_ceo = secure::smime::message_security_status(*opened, "ceo@example.test");
    EXPECT_EQ(as_ceo["signatureValid"], false);
    EXPECT_EQ(as_ceo["signatureUntrusted"], true);
    EXPECT_EQ(as_ceo["untrustedReason"], "selfSigned");
    EXPECT_EQ(as_ceo["signerEmail"], "ceo@example.test");
    // Anna did sign the outer layer, but that must not make the inner signer's content count as
    // hers.
    const nlohmann::json as_anna = secure::smime::message_security_status(*opened, "anna@example.org");
    EXPECT_EQ(as_anna["signatureValid"], false);
    EXPECT_EQ(as_anna["signerMismatch"], true);
  }
}

TEST(SplitMultipart, Table) {
  struct Case {
    std::string what;
    std::string content;
    std::vector<std::string> parts;
  };
  // The line break before a boundary is part of it, so "A\n\n--b" leaves "A\n". Text before the
  // first boundary and after the closing one is dropped, which is why C is missing. A boundary
  // also counts in mid-line, an unclosed last part runs to the end, and a final boundary without a
  // line break opens no part.
  const std::vector<Case> cases = {
      {"CRLF", "pre\r\n--b\r\nA\r\n--b\r\nB\r\n--b--\r\n--b\r\nC\r\n", {"A", "B"}},
      {"LF", "--b\nA\n\n--b\nB\n--b--", {"A\n", "B"}},
      {"not line-anchored", "x--b\nA--b\nB", {"A", "B"}},
      {"no LF after the last boundary", "--b\nA\n--b", {"A"}},
      {"no boundary", "nothing here", {}},
      {"closing first", "--b--\n--b\nA\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    for (const Bytes& p : secure::openpgp::split_multipart(bytes_of(c.content), "b")) parts.push_back(text(p));
    EXPECT_EQ(parts, c.parts) << c.what;
  }
}

}  // namespace
