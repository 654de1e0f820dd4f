// Outgoing S/MIME checked by the openssl tool: signatures it verifies with
// the entity back byte for byte, envelopes it opens, DER it re-encodes to the
// same bytes, and the failure texts.
#include <gtest/gtest.h>

#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "mime/secured.hpp"
#include "smime/protect.hpp"
#include "util/base64.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using crypto::Bytes;
using test_support::run_command;

// Empty until SetUpTestSuite fills it. The helpers below build their paths from it, so they may
// run only inside a test, not in a static initialiser.
fs::path pki_dir;

Bytes der(const std::string& name) { return test_support::read_file_bytes(pki_dir / (name + ".der")); }
// Pairs the certificate with its .p8 key file and leaves the chain empty; the failure test adds a
// chain entry to its own copy.
smime::OwnCert own(const std::string& name) {
  return {der(name), {}, test_support::read_file_bytes(pki_dir / (name + ".p8")), false};
}
std::string path(const std::string& name) { return (pki_dir / name).string(); }
// Binary mode keeps CR LF as it is. The temporary stream closes at the end of the statement, so
// the file is complete before the next openssl command reads it.
void write(const std::string& name, std::string_view text) {
  std::ofstream(pki_dir / name, std::ios::binary) << text;
}
// A file that cannot be opened reads as an empty string. The tests therefore assert the tool's
// exit status before they compare its output files; otherwise two missing files would count as
// equal.
std::string read(const std::string& name) {
  std::ifstream in(pki_dir / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Equals outer, a MIME-Version line and entity, in that order. The tests rely on this split:
// signing covers entity alone, while outer stays in front. Change the three constants together.
const std::string message =
    "From: anna@example.org\r\n"
    "To: bert@example.org\r\n"
    "Subject: Hallo\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n"
    "Guten Tag,\r\nbis bald.\r\n";
const std::string entity =
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n"
    "Guten Tag,\r\nbis bald.\r\n";
const std::string outer = "From: anna@example.org\r\nTo: bert@example.org\r\nSubject: Hallo\r\n";
// Has no CR LF at its end, unlike outer, so the expected header adds one after it.
const std::string client_lines = "X-Quelmar-Client: app/1.0.17\r\nX-Quelmar-Disclaimer: skip";

// The base64 block after the last empty line of a part, decoded.
Bytes last_part_der(const std::string& text, std::string_view until) {
  // The text must contain an empty line. Base64 holds none itself, so the last one in the text is
  // the end of the part's header; the 4 skips its CR LF CR LF.
  const std::size_t start = text.rfind("\r\n\r\n") + 4;
  const std::size_t end = until.empty() ? text.size() : text.find(until, start);
  std::string b64;
  for (std::size_t i = start; i < end; ++i) {
    // Drops line ends only. Any other stray character reaches the decoder and is not hidden here.
    if (text[i] != '\r' && text[i] != '\n') b64.push_back(text[i]);
  }
  // Undecodable base64 gives an empty result, which then fails in the openssl run that has to
  // parse it.
  return util::decode_base64(b64).value_or(Bytes{});
}

// Every line of the base64 block after the part's last empty line holds at
// most 76 characters and ends in CR LF.
bool base64_lines_fit(const std::string& text, std::string_view until) {
  const std::size_t start = text.rfind("\r\n\r\n") + 4;
  // The marker begins with the CR LF that closes the last base64 line. Adding 2 takes that line
  // end into the block, so the last line is held to the same rule as the others.
  const std::size_t end = until.empty() ? text.size() : text.find(until, start) + 2;
  for (std::size_t at = start; at < end;) {
    const std::size_t line_end = text.find("\r\n", at);
    // A line of 76 characters passes and one of 77 fails. A bare LF would otherwise go unnoticed
    // inside a line, since the search looks for CR LF. An empty block passes.
    if (line_end == std::string::npos || line_end - at > 76 || text.substr(at, line_end - at).find('\n') != std::string::npos) {
      return false;
    }
    at = line_end + 2;
  }
  return true;
}

class ProtectTest : public ::testing::Test {
 protected:
  // Runs the script once for the whole suite. The tests share its certificates and the folder, so
  // each test writes under file names of its own. The script's error output is folded in and shown
  // if it fails.
  static void SetUpTestSuite() {
    pki_dir = test_support::make_temp_dir("quelmar-protect");
    const auto made = run_command(std::string(QUELMAR_SOURCE_DIR) + "/tests/smime/make_rsa_pki.sh " + pki_dir.string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() { fs::remove_all(pki_dir); }
};

TEST_F(ProtectTest, SignedMessageVerifiesWithTheEntityBack) {
  const auto anna = own("anna");
  // A null recipient list means signing without encryption. The client lines are expected between
  // the kept header lines and MIME-Version.
  auto signed_message = smime::smime_sign_encrypt(message, &anna, nullptr, util::unix_now(), client_lines);
  ASSERT_TRUE(signed_message.ok()) << signed_message.failure();
  const std::string& text = signed_message.value();
  const std::string head = outer + client_lines + "\r\nMIME-Version: 1.0\r\n" +
                           "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=\"qms-";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // The head ends in \"qms-\", so stepping back 4 and taking 36 gives the full boundary: those 4
  // characters and 32 random hex digits.
  const std::string boundary = text.substr(head.size() - 4, 36);
  // The search starts at 4 because the fixed prefix is not made of hex digits.
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  // The entity ends in CR LF of its own, and one more CR LF follows before the boundary. That
  // second one belongs to the delimiter, not to the signed bytes; dropping it would take the
  // entity's last line end out of the signature.
  const std::string first_part = "\"\r\n\r\nDies ist eine signierte Nachricht.\r\n--" + boundary + "\r\n" + entity + "\r\n--" + boundary +
                                 "\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n";
  // The comparison resumes right behind the 32 random digits that follow the head.
  EXPECT_EQ(text.substr(head.size() + 32, first_part.size()), first_part);
  EXPECT_TRUE(text.ends_with("\r\n--" + boundary + "--\r\n"));
  EXPECT_TRUE(base64_lines_fit(text, "\r\n--" + boundary + "--"));

  write("signed.eml", text);
  // The signature was made over CR LF lines. The two flags keep openssl from changing line ends,
  // so that the digest matches and the output can be compared byte for byte.
  const auto verified = run_command("openssl cms -verify -binary -crlfeol -in " + path("signed.eml") + " -CAfile " + path("root.pem") +
                                    " -out " + path("signed.out") + " 2>&1");
  ASSERT_EQ(verified.status, 0) << verified.out;
  EXPECT_EQ(read("signed.out"), entity);

  // The signature's DER is what OpenSSL writes for the same structure.
  const Bytes signature = last_part_der(text, "\r\n--" + boundary + "--");
  write("sig.der", std::string(signature.begin(), signature.end()));
  const auto again = run_command("openssl cms -cmsout -inform DER -outform DER -in " + path("sig.der") + " -out " + path("sig2.der") + " 2>&1");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(read("sig2.der"), read("sig.der"));
  // Looks into the structure for two things verification does not show: the signing time is among
  // the attributes, and no revocation lists are enclosed.
  const auto printed = run_command("openssl cms -cmsout -print -inform DER -in " + path("sig.der") + " 2>&1");
  EXPECT_NE(printed.out.find("signingTime"), std::string::npos);
  EXPECT_TRUE(std::regex_search(printed.out, std::regex(R"(crls:\s*<ABSENT>)"))) << printed.out;

  // Two signatures in a row carry different boundaries.
  auto second = smime::smime_sign_encrypt(message, &anna, nullptr, util::unix_now(), std::nullopt);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().find(boundary), std::string::npos);
}

TEST_F(ProtectTest, EncryptedMessageOpensForEachRecipient) {
  // The second entity is 28 + 324 = 352 bytes, a multiple of 16.
  const std::string long_line(324, 'x');
  // The header of 28 bytes plus the 6 of the short body makes 34, which is not a multiple of 16.
  // The two bodies thus cover a partly filled last block and a full one.
  for (const std::string& body : {std::string("kurz\r\n"), long_line}) {
    const std::string built = outer + "Content-Type: text/plain\r\n\r\n" + body;
    const std::vector<Bytes> recipients{der("anna"), der("bert")};
    auto encrypted = smime::smime_sign_encrypt(built, nullptr, &recipients, std::nullopt, std::nullopt);
    ASSERT_TRUE(encrypted.ok()) << encrypted.failure();
    const std::string& text = encrypted.value();
    // The entity's own Content-Type moves into the envelope. Outside it only the kept header lines
    // and the header of the envelope itself may show.
    EXPECT_TRUE(text.starts_with(outer + "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=enveloped-data; "
                                          "name=\"smime.p7m\"\r\nContent-Transfer-Encoding: base64\r\n"
                                          "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\n"));
    EXPECT_TRUE(base64_lines_fit(text, ""));
    write("enc.eml", text);
    // Each recipient opens the same envelope with a key of their own, so one encryption has to
    // serve both.
    for (const std::string who : {"anna", "bert"}) {
      const auto opened = run_command("openssl cms -decrypt -binary -in " + path("enc.eml") + " -recip " + path(who + ".pem") +
                                      " -inkey " + path(who + ".key") + " -out " + path("enc.out") + " 2>&1");
      ASSERT_EQ(opened.status, 0) << opened.out;
      EXPECT_EQ(read("enc.out"), "Content-Type: text/plain\r\n\r\n" + body);
    }
    const Bytes envelope = last_part_der(text, "");
    write("env.der", std::string(envelope.begin(), envelope.end()));
    const auto again = run_command("openssl cms -cmsout -inform DER -outform DER -in " + path("env.der") + " -out " + path("env2.der") + " 2>&1");
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(read("env2.der"), read("env.der"));
    // Padding is always added: a whole block for an entity of 16·n bytes.
    const std::size_t plain = 28 + body.size();
    // The last element of the envelope is the encrypted content, and its l= value is the
    // ciphertext length. The exit status would be that of tail, so the match below is the real
    // check.
    const auto parsed = run_command("openssl asn1parse -inform DER -in " + path("env.der") + " | tail -1");
    std::smatch length;
    ASSERT_TRUE(std::regex_search(parsed.out, length, std::regex(R"(l=\s*(\d+) prim: cont \[ 0 \])"))) << parsed.out;
    // 34 bytes give (2 + 1) * 16 = 48, and 352 bytes give (22 + 1) * 16 = 368, a full extra block.
    EXPECT_EQ(std::stoul(length[1].str()), (plain / 16 + 1) * 16);
  }
}

TEST_F(ProtectTest, SignedThenEncryptedOpensToTheSignedEntity) {
  const auto anna = own("anna");
  const std::vector<Bytes> recipients{der("anna"), der("bert")};
  // With both a signer and recipients the signature is made first and the envelope goes around it,
  // so the steps below undo them in reverse: decrypt, then verify.
  auto result = smime::smime_sign_encrypt(message, &anna, &recipients, util::unix_now(), client_lines);
  ASSERT_TRUE(result.ok()) << result.failure();
  write("both.eml", result.value());
  const auto opened = run_command("openssl cms -decrypt -binary -in " + path("both.eml") + " -recip " + path("bert.pem") +
                                  " -inkey " + path("bert.key") + " -out " + path("both.inner") + " 2>&1");
  ASSERT_EQ(opened.status, 0) << opened.out;
  const std::string inner = read("both.inner");
  EXPECT_TRUE(inner.starts_with("Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"")) << inner;
  // The decrypted part starts with its Content-Type. A MIME-Version line in front makes it a
  // message for the second openssl run; it lies outside the signed bytes and cannot upset the
  // signature.
  write("both.eml2", "MIME-Version: 1.0\r\n" + inner);
  const auto verified = run_command("openssl cms -verify -binary -crlfeol -in " + path("both.eml2") + " -CAfile " + path("root.pem") +
                                    " -out " + path("both.out") + " 2>&1");
  ASSERT_EQ(verified.status, 0) << verified.out;
  EXPECT_EQ(read("both.out"), entity);
}

TEST_F(ProtectTest, Failures) {
  const auto anna = own("anna");
  smime::OwnCert unreadable_key = anna;
  // Keeps only the first 20 bytes of the key, so it ends in mid-structure while the certificate
  // still fits.
  unreadable_key.key.resize(20);
  // An EC key gives the same text as a damaged one, so the text does not tell the two cases apart.
  smime::OwnCert ec_signer = own("carl");
  smime::OwnCert broken_chain = anna;
  // The signer's own certificate and key stay valid here; one bad chain entry is enough to fail
  // the signing.
  broken_chain.chain.push_back({0x30, 0x03, 0x02, 0x01, 0x01});
  const std::vector<Bytes> none;
  // The first recipient is usable and the second is not. The call fails as a whole; it does not
  // encrypt for the usable one alone.
  const std::vector<Bytes> with_ec{der("bert"), der("carl")};
  const std::vector<Bytes> broken{{0x30, 0x00}};
  const std::int64_t now = util::unix_now();
  struct Case {
    const char* name;
    const smime::OwnCert* signer;
    // Null means no encryption was asked for, while an empty list is an error. With a signer
    // given, an empty list must still fail, or a message meant to be encrypted would leave merely
    // signed.
    const std::vector<Bytes>* recipients;
    // Needed as soon as there is a signer: without a time the signing fails, while encryption
    // alone works without one.
    std::optional<std::int64_t> time;
    // Compared as a prefix, because some texts go on with details from further down.
    const char* text;  // the start of the failure text
  };
  const Case cases[] = {
      {"no recipients", nullptr, &none, now, "Verschluesseln fehlgeschlagen: keine Empfaenger"},
      {"no recipients with a signer", &anna, &none, now, "Verschluesseln fehlgeschlagen: keine Empfaenger"},
      {"recipient with an EC key", nullptr, &with_ec, now, "Nicht unterstuetztes Verfahren: Empfaengerzertifikat ohne RSA-Schluessel"},
      {"recipient certificate unreadable", nullptr, &broken, now, "Ungueltige Daten: "},
      {"signer key unreadable", &unreadable_key, nullptr, now, "Ungueltige Daten: privater Schluessel nicht lesbar"},
      {"signer key not RSA", &ec_signer, nullptr, now, "Ungueltige Daten: privater Schluessel nicht lesbar"},
      {"chain certificate unreadable", &broken_chain, nullptr, now, "Ungueltige Daten: "},
      {"signing time in 2050", &anna, nullptr, 2524608000, "Signieren fehlgeschlagen: "},
      {"signing time in 1949", &anna, nullptr, -631152001, "Signieren fehlgeschlagen: "},
      {"no signing time", &anna, nullptr, std::nullopt, "Signieren fehlgeschlagen: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = smime::smime_sign_encrypt(message, c.signer, c.recipients, c.time, std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.failure().starts_with(c.text)) << result.failure();
  }
  // The last second of 2049 and the first of 1950 still sign.
  for (const std::int64_t edge : {std::int64_t{2524607999}, std::int64_t{-631152000}}) {
    EXPECT_TRUE(smime::smime_sign_encrypt(message, &anna, nullptr, edge, std::nullopt).ok()) << edge;
  }
}

TEST_F(ProtectTest, NeitherSignerNorRecipientsRegroupsTheHeader) {
  // With nothing to sign or encrypt the message is still taken apart and rebuilt: other header
  // lines first, then MIME-Version, then the entity. This message already has that order and comes
  // back unchanged.
  auto result = smime::smime_sign_encrypt(message, nullptr, nullptr, std::nullopt, std::nullopt);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), outer + "MIME-Version: 1.0\r\n" + entity);
}

}  // namespace
