// Outgoing S/MIME checked by the openssl tool and by gpgsm: signatures they
// verify with the entity back byte for byte, envelopes they open, DER that
// openssl re-encodes to the same bytes and reads as the expected structures,
// and the failure texts. Certificates by tests/secure/smime/make_mail_pki.sh; gpgsm's
// home, its own key and trust list by tests/secure/smime/make_gpgsm_mail.sh.
#include <gtest/gtest.h>

#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "mime/secured.hpp"
#include "secure/smime/protect.hpp"
#include "util/base64.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using secure::crypto::Bytes;
using test_support::run_command;

// Signs and encrypts mail, writes the result to files in this folder and has openssl and gpgsm
// verify, decrypt or print it. The helpers cut the base64 block out of a message, flatten
// openssl's printed structure into one line and pick encoded members out of a DER file. The tests
// combine these to check both the mail text and the binary structure inside it. The suite setup
// fills the folder with keys and certificates before the first test, and the tests share it for
// their output files.
fs::path pki_dir;

Bytes der(const std::string& name) { return test_support::read_file_bytes(pki_dir / (name + ".der")); }
// The chain starts empty, so a signature made with this identity carries no issuer certificates
// unless the test fills in the chain itself.
secure::smime::OwnCert own(const std::string& name) {
  return {der(name), {}, test_support::read_file_bytes(pki_dir / (name + ".p8")), false};
}
std::string path(const std::string& name) { return (pki_dir / name).string(); }
// Binary mode keeps CR LF as it is; a translated line end would change the signed bytes.
void write(const std::string& name, std::string_view text) { std::ofstream(pki_dir / name, std::ios::binary) << text; }
std::string read(const std::string& name) {
  std::ifstream in(pki_dir / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::string message =
    "From: anna@example.org\r\n"
    "To: bert@example.org\r\n"
    "Subject: Hallo\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n"
    "Guten Tag,\r\nbis bald.\r\n";
// The part of the message that gets protected: its Content- header lines, the empty line and the
// body. From, To, Subject and MIME-Version are not in it.
const std::string entity =
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n"
    "Guten Tag,\r\nbis bald.\r\n";
const std::string outer = "From: anna@example.org\r\nTo: bert@example.org\r\nSubject: Hallo\r\n";
// There is no CR LF after the last line, so expectations that continue after it add their own.
const std::string client_lines = "X-Quelmar-Client: app/1.0.17\r\nX-Quelmar-Disclaimer: skip";

// The base64 block after the last empty line of a part, decoded.
Bytes last_part_der(const std::string& text, std::string_view until) {
  // The last empty line is the one that ends the headers of the final part, and adding 4 steps
  // over its two CR LF pairs. In a multipart text, until names the delimiter after the block, so
  // that the boundary is not decoded as base64.
  const std::size_t start = text.rfind("\r\n\r\n") + 4;
  const std::size_t end = until.empty() ? text.size() : text.find(until, start);
  std::string b64;
  for (std::size_t i = start; i < end; ++i) {
    if (text[i] != '\r' && text[i] != '\n') b64.push_back(text[i]);
  }
  // Text that does not decode gives an empty vector instead of stopping here; the checks on the
  // written file then have to catch it.
  return util::decode_base64(b64).value_or(Bytes{});
}

// Every line of the base64 block after the part's last empty line holds at
// most 76 characters and ends in CR LF.
bool base64_lines_fit(const std::string& text, std::string_view until) {
  const std::size_t start = text.rfind("\r\n\r\n") + 4;
  // The delimiter passed in begins with the CR LF that ends the last base64 line. Adding 2 keeps
  // that line end inside the range, so the last line is checked like the others.
  const std::size_t end = until.empty() ? text.size() : text.find(until, start) + 2;
  for (std::size_t at = start; at < end;) {
    const std::size_t line_end = text.find("\r\n", at);
    // A line of 76 characters passes and one of 77 fails. A line feed without a carriage return is
    // found inside the line, because the search looks for the full pair.
    if (line_end == std::string::npos || line_end - at > 76 ||
        text.substr(at, line_end - at).find('\n') != std::string::npos) {
      return false;
    }
    at = line_end + 2;
  }
  return true;
}

// What `openssl cms -cmsout -print` says of a DER file, with the hex dumps
// left out and every run of white space made one space.
std::string printed_structure(const std::string& name) {
  const auto printed = run_command("openssl cms -cmsout -print -inform DER -in " + path(name) + " 2>&1");
  std::string text;
  std::istringstream lines(printed.out);
  // Dump lines begin with an offset of four hex digits and " - ", for example "0000 - ". Their
  // contents differ from run to run with keys and signatures, so they cannot be part of an
  // expected text.
  const std::regex hex_dump(R"(^\s*[0-9a-f]{4} - )");
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, hex_dump)) text += line + ' ';
  }
  // Collapsing white space joins fields that openssl prints on separate lines, so one search
  // string can span several neighbouring fields and thereby fix their order.
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// The encodings of the members of the first element of `depth` whose
// asn1parse text is `kind`, as `openssl asn1parse` finds them in the file.
std::vector<std::string> members_of(const std::string& name, int depth, const std::string& kind) {
  const std::string bytes = read(name);
  const auto parsed = run_command("openssl asn1parse -inform DER -in " + path(name) + " 2>&1");
  // The groups are offset, depth, header length, content length and the element's text. A line
  // such as "4:d=1 hl=2 l= 9 prim: OBJECT" describes 2 + 9 = 11 bytes starting at offset 4.
  const std::regex element(R"(^\s*(\d+):d=(\d+)\s+hl=\s*(\d+) l=\s*(\d+) (?:prim|cons):\s*(.*?)\s*$)");
  std::vector<std::string> members;
  bool inside = false;
  std::istringstream lines(parsed.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, element)) continue;
    const int d = std::stoi(m[2].str());
    // The matching line only opens the element; it is not a member itself, so the loop moves on to
    // the next line.
    if (!inside) {
      inside = d == depth && m[5].str() == kind;
      continue;
    }
    // A line at the same or a smaller depth means the element has ended. Deeper descendants are
    // passed over, as their bytes already lie within the member that contains them.
    if (d <= depth) break;
    if (d == depth + 1)
      members.push_back(bytes.substr(std::stoul(m[1].str()), std::stoul(m[3].str()) + std::stoul(m[4].str())));
  }
  return members;
}

// DER orders a SET OF by the members' encodings, compared as octet strings.
bool in_der_order(const std::vector<std::string>& members) {
  // The bytes are compared as unsigned. Where char is signed, 0x82 would be negative and sort
  // before 0x30, the reverse of the DER order. Equal neighbours count as sorted.
  return std::is_sorted(members.begin(), members.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
}

class ProtectTest : public ::testing::Test {
 protected:
  // Making the keys and the gpgsm home is done once for the whole suite. The mail script runs
  // first, as the gpgsm script is given the same folder.
  static void SetUpTestSuite() {
    pki_dir = test_support::make_temp_dir("quelmar-protect");
    const auto made = run_command(std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/smime/make_mail_pki.sh " +
                                  pki_dir.string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    const auto gpgsm = run_command(
        std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/smime/make_gpgsm_mail.sh " + pki_dir.string() + " 2>&1", 120);
    ASSERT_EQ(gpgsm.status, 0) << gpgsm.out;
  }
  static void TearDownTestSuite() {
    // The GnuPG daemons started for this home directory are stopped before the folder that holds
    // it is deleted.
    run_command("gpgconf --homedir " + path("gpgsm") + " --kill all >/dev/null 2>&1");
    fs::remove_all(pki_dir);
  }
};

TEST_F(ProtectTest, SignedMessageVerifiesWithTheEntityBack) {
  const auto anna = own("anna");
  // A signer with a null recipient list asks for a signature alone.
  auto signed_message = secure::smime::smime_sign_encrypt(message, &anna, nullptr, util::unix_now(), client_lines);
  ASSERT_TRUE(signed_message.ok()) << signed_message.failure();
  const std::string& text = signed_message.value();
  const std::string head =
      outer + client_lines + "\r\nMIME-Version: 1.0\r\n" +
      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=\"qms-";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // The expected head ends in the fixed prefix "qms-", so stepping back 4 and taking 36 characters
  // gives the prefix plus 32 hex digits. The digits are checked from position 4 on, since "qms-"
  // is not hex.
  const std::string boundary = text.substr(head.size() - 4, 36);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  // The CR LF before the second delimiter belongs to the delimiter, not to the entity. The entity
  // ends with its own CR LF, so two stand in a row here.
  const std::string first_part = "\"\r\n\r\nDies ist eine signierte Nachricht.\r\n--" + boundary + "\r\n" + entity +
                                 "\r\n--" + boundary +
                                 "\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n";
  // Adding 32 skips the random digits of the boundary, whose prefix is already part of the head.
  EXPECT_EQ(text.substr(head.size() + 32, first_part.size()), first_part);
  EXPECT_TRUE(text.ends_with("\r\n--" + boundary + "--\r\n"));
  EXPECT_TRUE(base64_lines_fit(text, "\r\n--" + boundary + "--"));

  write("signed.eml", text);
  // With -binary openssl does not convert the content, and -crlfeol makes it use CR LF as the line
  // end, so the extracted file can be compared byte for byte with the entity.
  const auto verified = run_command("openssl cms -verify -binary -crlfeol -in " + path("signed.eml") + " -CAfile " +
                                    path("root.pem") + " -out " + path("signed.out") + " 2>&1");
  ASSERT_EQ(verified.status, 0) << verified.out;
  EXPECT_EQ(read("signed.out"), entity);

  // The signature's DER is what OpenSSL writes for the same structure.
  const Bytes signature = last_part_der(text, "\r\n--" + boundary + "--");
  write("sig.der", std::string(signature.begin(), signature.end()));
  // openssl parses the structure and encodes it anew. Equal bytes show that lengths, set order and
  // optional fields were already written as openssl writes them.
  const auto again = run_command("openssl cms -cmsout -inform DER -outform DER -in " + path("sig.der") + " -out " +
                                 path("sig2.der") + " 2>&1");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(read("sig2.der"), read("sig.der"));
  const auto printed = run_command("openssl cms -cmsout -print -inform DER -in " + path("sig.der") + " 2>&1");
  EXPECT_NE(printed.out.find("signingTime"), std::string::npos);
  EXPECT_TRUE(std::regex_search(printed.out, std::regex(R"(crls:\s*<ABSENT>)"))) << printed.out;

  // Two signatures in a row carry different boundaries.
  auto second = secure::smime::smime_sign_encrypt(message, &anna, nullptr, util::unix_now(), std::nullopt);
  ASSERT_TRUE(second.ok());
  // The first boundary must not occur anywhere in the second message, although text and signer are
  // the same.
  EXPECT_EQ(second.value().find(boundary), std::string::npos);
}

// An identity with a P-256 key (Carl's) signs with ECDSA; openssl verifies it.
TEST_F(ProtectTest, AnEllipticCurveIdentitySignsWithEcdsa) {
  const auto carl = own("carl");
  auto signed_message = secure::smime::smime_sign_encrypt(message, &carl, nullptr, util::unix_now(), std::nullopt);
  ASSERT_TRUE(signed_message.ok()) << signed_message.failure();
  // The certificate and key of Carl pass through the same call as Anna's; the algorithm follows
  // from the key and is not an argument.
  write("ec-signed.eml", signed_message.value());
  const auto verified = run_command("openssl cms -verify -binary -crlfeol -in " + path("ec-signed.eml") + " -CAfile " +
                                    path("root.pem") + " -out " + path("ec-signed.out") + " 2>&1");
  ASSERT_EQ(verified.status, 0) << verified.out;
  EXPECT_EQ(read("ec-signed.out"), entity);
  const auto printed = run_command("openssl cms -cmsout -print -in " + path("ec-signed.eml") + " 2>&1");
  EXPECT_NE(printed.out.find("ecdsa-with-SHA256"), std::string::npos) << printed.out;
}

TEST_F(ProtectTest, EncryptedMessageOpensForEachRecipient) {
  // The second entity is 28 + 324 = 352 bytes, a multiple of 16.
  const std::string long_line(324, 'x');
  // The short body gives 28 + 6 = 34 bytes, which is not a multiple of 16, so both padding
  // situations are covered. The long body also has no final line break, and none may be added.
  for (const std::string& body : {std::string("kurz\r\n"), long_line}) {
    const std::string built = outer + "Content-Type: text/plain\r\n\r\n" + body;
    const std::vector<Bytes> recipients{der("anna"), der("own1")};
    // No signing time is given: it is needed for a signature, and encryption alone succeeds
    // without it.
    auto encrypted = secure::smime::smime_sign_encrypt(built, nullptr, &recipients, std::nullopt, std::nullopt);
    ASSERT_TRUE(encrypted.ok()) << encrypted.failure();
    const std::string& text = encrypted.value();
    EXPECT_TRUE(
        text.starts_with(outer +
                         "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=enveloped-data; "
                         "name=\"smime.p7m\"\r\nContent-Transfer-Encoding: base64\r\n"
                         "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\n"));
    EXPECT_TRUE(base64_lines_fit(text, ""));
    write("enc.eml", text);
    // Each recipient opens the same envelope with their own key, so the content key must have been
    // wrapped separately for both.
    for (const std::string who : {"anna", "own1"}) {
      const auto opened =
          run_command("openssl cms -decrypt -binary -in " + path("enc.eml") + " -recip " + path(who + ".pem") +
                      " -inkey " + path(who + ".key") + " -out " + path("enc.out") + " 2>&1");
      ASSERT_EQ(opened.status, 0) << opened.out;
      EXPECT_EQ(read("enc.out"), "Content-Type: text/plain\r\n\r\n" + body);
    }
    const Bytes envelope = last_part_der(text, "");
    write("env.der", std::string(envelope.begin(), envelope.end()));
    const auto again = run_command("openssl cms -cmsout -inform DER -outform DER -in " + path("env.der") + " -out " +
                                   path("env2.der") + " 2>&1");
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(read("env2.der"), read("env.der"));
    // Padding is always added: a whole block for an entity of 16·n bytes.
    const std::size_t plain = 28 + body.size();
    // The encrypted content is the last element of the envelope, so the last line of the listing
    // carries its length.
    const auto parsed = run_command("openssl asn1parse -inform DER -in " + path("env.der") + " | tail -1");
    std::smatch length;
    ASSERT_TRUE(std::regex_search(parsed.out, length, std::regex(R"(l=\s*(\d+) prim: cont \[ 0 \])"))) << parsed.out;
    // For 34 bytes this is (34 / 16 + 1) * 16 = 48, and for 352 bytes (352 / 16 + 1) * 16 = 368, a
    // full block more than the plain text.
    EXPECT_EQ(std::stoul(length[1].str()), (plain / 16 + 1) * 16);
  }
}

TEST_F(ProtectTest, SignedThenEncryptedOpensToTheSignedEntity) {
  const auto anna = own("anna");
  const std::vector<Bytes> recipients{der("anna"), der("own1")};
  auto result = secure::smime::smime_sign_encrypt(message, &anna, &recipients, util::unix_now(), client_lines);
  ASSERT_TRUE(result.ok()) << result.failure();
  // The signature lies inside the envelope, so the checks must run in the reverse order: decrypt
  // first, then verify what came out.
  write("both.eml", result.value());
  const auto opened =
      run_command("openssl cms -decrypt -binary -in " + path("both.eml") + " -recip " + path("own1.pem") + " -inkey " +
                  path("own1.key") + " -out " + path("both.inner") + " 2>&1");
  ASSERT_EQ(opened.status, 0) << opened.out;
  const std::string inner = read("both.inner");
  EXPECT_TRUE(inner.starts_with("Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"")) << inner;
  // The decrypted part begins directly with its Content-Type, so a MIME-Version line is put before
  // it to let openssl read it as a message of its own.
  write("both.eml2", "MIME-Version: 1.0\r\n" + inner);
  const auto verified = run_command("openssl cms -verify -binary -crlfeol -in " + path("both.eml2") + " -CAfile " +
                                    path("root.pem") + " -out " + path("both.out") + " 2>&1");
  ASSERT_EQ(verified.status, 0) << verified.out;
  EXPECT_EQ(read("both.out"), entity);
}

TEST_F(ProtectTest, StructuresAsOpensslReadsThem) {
  secure::smime::OwnCert anna = own("anna");
  // With the root in the chain the signature carries two certificates, which gives the check of
  // the set order below something to compare.
  anna.chain = {der("root")};
  // The last second that UTCTime can hold.
  auto signed_entity = secure::smime::sign_entity(entity, anna, 2524607999);
  ASSERT_TRUE(signed_entity.ok()) << signed_entity.error().text();
  // The base64 alphabet has no hyphen, so the first CR LF followed by two hyphens after the block
  // is the closing delimiter, and the boundary itself need not be known.
  const Bytes signature = last_part_der(*signed_entity, "\r\n--");
  write("structure.p7s", std::string(signature.begin(), signature.end()));
  const std::vector<Bytes> recipients{der("anna"), der("own1"), der("own2")};
  auto enveloped = secure::smime::encrypt_entity(entity, recipients);
  ASSERT_TRUE(enveloped.ok()) << enveloped.error().text();
  const Bytes envelope = last_part_der(*enveloped, "");
  write("structure.p7m", std::string(envelope.begin(), envelope.end()));

  const std::string sha256 = "algorithm: sha256 (2.16.840.1.101.3.4.2.1) parameter: NULL";
  const std::string signed_print = printed_structure("structure.p7s");
  const std::string enveloped_print = printed_structure("structure.p7m");
  // Each row points at one of the two printed texts instead of copying it, so both strings have to
  // stay alive and unchanged until the loop is done.
  struct Case {
    const char* name;
    const std::string* print;
    std::string expected;
  };
  // The expected strings run across neighbouring fields on purpose. "digestAlgorithm: ...
  // signedAttrs:", for instance, also shows that nothing stands between the two.
  const Case cases[] = {
      {"SignedData v1, SHA-256 with NULL", &signed_print, "d.signedData: version: 1 digestAlgorithms: " + sha256},
      {"detached data", &signed_print, "eContentType: pkcs7-data (1.2.840.113549.1.7.1) eContent: <ABSENT>"},
      {"SignerInfo v1 by issuer and serial", &signed_print,
       "signerInfos: version: 1 d.issuerAndSerialNumber: issuer: CN=Firma Wurzel RSA"},
      {"SignerInfo digest with NULL", &signed_print, "digestAlgorithm: " + sha256 + " signedAttrs:"},
      {"the three attributes in order, then the signature algorithm", &signed_print,
       "signedAttrs: object: contentType (1.2.840.113549.1.9.3) set: OBJECT:pkcs7-data (1.2.840.113549.1.7.1) "
       "object: signingTime (1.2.840.113549.1.9.5) set: UTCTIME:Dec 31 23:59:59 2049 GMT "
       "object: messageDigest (1.2.840.113549.1.9.4) set: OCTET STRING: "
       "signatureAlgorithm: algorithm: sha256WithRSAEncryption (1.2.840.113549.1.1.11) parameter: NULL"},
      {"no unsigned attributes", &signed_print, "unsignedAttrs: <ABSENT>"},
      {"EnvelopedData v0 without originator", &enveloped_print, "d.envelopedData: version: 0 originatorInfo: <ABSENT>"},
      {"key transport v0 with rsaEncryption and NULL", &enveloped_print,
       "d.ktri: version: 0 d.issuerAndSerialNumber: issuer: CN=Firma Wurzel RSA"},
      {"AES-256-CBC with its IV", &enveloped_print,
       "contentType: pkcs7-data (1.2.840.113549.1.7.1) contentEncryptionAlgorithm: algorithm: aes-256-cbc "
       "(2.16.840.1.101.3.4.1.42) parameter: OCTET STRING:"},
      {"no unprotected attributes", &enveloped_print, "unprotectedAttrs: <ABSENT>"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.print->find(c.expected), std::string::npos) << c.name << "\n" << *c.print;
  }
  // A plain search would be satisfied by one matching entry. Counting shows that all three
  // recipients have the RSA algorithm with its NULL parameter.
  std::size_t wrapped_keys = 0;
  const std::string rsa_null =
      "keyEncryptionAlgorithm: algorithm: rsaEncryption (1.2.840.113549.1.1.1) parameter: NULL";
  for (std::size_t at = enveloped_print.find(rsa_null); at != std::string::npos;
       at = enveloped_print.find(rsa_null, at + 1)) {
    ++wrapped_keys;
  }
  EXPECT_EQ(wrapped_keys, 3u) << enveloped_print;

  // The certificates and the recipient infos stand as DER SETs, sorted.
  const std::vector<std::string> certificates = members_of("structure.p7s", 3, "cont [ 0 ]");
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_TRUE(in_der_order(certificates));
  // In the envelope the first SET at depth 3 is the one with the recipient infos, one member for
  // each of the three recipients.
  const std::vector<std::string> infos = members_of("structure.p7m", 3, "SET");
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_TRUE(in_der_order(infos));
}

TEST_F(ProtectTest, GpgsmVerifiesAndDecrypts) {
  // A folded Content-Disposition goes with its header into the entity, and
  // MIME-Version stands once, right before the protected entity.
  const std::string folded_entity =
      "Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: "
      "inline;\r\n\tfilename=\"gruss.txt\"\r\n\r\nHallo gpgsm\r\n";
  // Subject stands after the content headers here, so the builder has to pick those headers out
  // from the middle and close the gap: the expected head has Subject directly after From.
  const std::string built =
      "From: anna@example.org\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Disposition: inline;\r\n\tfilename=\"gruss.txt\"\r\nSubject: Hallo\r\n\r\nHallo gpgsm\r\n";
  // The batch option keeps gpgsm from asking questions, and CRL checks are off so that the result
  // does not depend on fetching revocation lists for test certificates.
  const std::string gpgsm = "gpgsm --homedir " + path("gpgsm") + " --batch --disable-crl-checks ";
  secure::smime::OwnCert anna = own("anna");
  anna.chain = {der("root")};
  auto signed_message = secure::smime::smime_sign_encrypt(built, &anna, nullptr, util::unix_now(), std::nullopt);
  ASSERT_TRUE(signed_message.ok()) << signed_message.failure();
  const std::string& text = signed_message.value();
  const std::string head =
      "From: anna@example.org\r\nSubject: Hallo\r\nMIME-Version: 1.0\r\nContent-Type: multipart/signed;";
  EXPECT_TRUE(text.starts_with(head)) << text;
  // The search starts behind the head, which contains the one permitted MIME-Version.
  EXPECT_EQ(text.find("MIME-Version", head.size()), std::string::npos);
  // The 10 is the length of boundary=" including the quote, and the 36 characters are the "qms-"
  // prefix with its 32 digits.
  const std::size_t boundary_at = text.find("boundary=\"") + 10;
  const std::string delimiter = "--" + text.substr(boundary_at, 36) + "\r\n";
  const std::size_t first = text.find(delimiter) + delimiter.size();
  // The closing delimiter has two more hyphens before its line end, so this string matches just
  // the two inner delimiters. The entity is what lies between them, without the CR LF in front of
  // the second.
  EXPECT_EQ(text.substr(first, text.find("\r\n" + delimiter, first) - first), folded_entity);

  write("gpgsm-part", folded_entity);
  const Bytes signature = last_part_der(text, "\r\n--");
  write("gpgsm-ours.p7s", std::string(signature.begin(), signature.end()));
  const auto verified =
      run_command(gpgsm + "--verify " + path("gpgsm-ours.p7s") + " " + path("gpgsm-part") + " 2>&1", 60);
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find("Good signature"), std::string::npos) << verified.out;
  // One extra byte in the content must make the same signature fail; otherwise the success above
  // would prove little.
  write("gpgsm-part", folded_entity + "x");
  EXPECT_NE(run_command(gpgsm + "--verify " + path("gpgsm-ours.p7s") + " " + path("gpgsm-part") + " 2>&1", 60).status,
            0);

  // gpgsm opens an envelope to the key it made itself, its info second.
  const std::vector<Bytes> recipients{der("own1"), test_support::read_file_bytes(pki_dir / "gpgsm-self.der")};
  auto encrypted = secure::smime::smime_sign_encrypt(built, nullptr, &recipients, std::nullopt, std::nullopt);
  ASSERT_TRUE(encrypted.ok()) << encrypted.failure();
  const Bytes envelope = last_part_der(encrypted.value(), "");
  write("gpgsm-ours.p7m", std::string(envelope.begin(), envelope.end()));
  // The echo sends an empty line as the passphrase through standard input, and loopback mode makes
  // gpgsm take it from there instead of opening a dialog.
  const auto decrypted =
      run_command("echo | " + gpgsm + "--pinentry-mode loopback --passphrase-fd 0 --decrypt --output " +
                      path("gpgsm-ours.out") + " " + path("gpgsm-ours.p7m") + " 2>&1",
                  60);
  ASSERT_EQ(decrypted.status, 0) << decrypted.out;
  EXPECT_EQ(read("gpgsm-ours.out"), folded_entity);
}

TEST_F(ProtectTest, Failures) {
  const auto anna = own("anna");
  secure::smime::OwnCert unreadable_key = anna;
  // Cutting the key to its first 20 bytes leaves a truncated encoding, while the certificate stays
  // intact, so the failure must come from the key.
  unreadable_key.key.resize(20);
  secure::smime::OwnCert broken_chain = anna;
  broken_chain.chain.push_back({0x30, 0x03, 0x02, 0x01, 0x01});
  // An empty list is not the same as a null pointer: null asks for no encryption, while an empty
  // list is a request that cannot be met and must fail, with or without a signer.
  const std::vector<Bytes> none;
  // The first recipient is usable and the second is not. The whole call has to fail, not produce a
  // message that Carl could not open.
  const std::vector<Bytes> with_ec{der("own1"), der("carl")};
  const std::vector<Bytes> broken{{0x30, 0x00}};
  const std::int64_t now = util::unix_now();
  struct Case {
    const char* name;
    const secure::smime::OwnCert* signer;
    const std::vector<Bytes>* recipients;
    std::optional<std::int64_t> time;
    // Rows whose text ends in a colon and a space leave the detail after it open, since the
    // comparison looks at the beginning alone.
    const char* text;  // the start of the failure text
  };
  // The two times lie one second outside the UTCTime range of 1950 to 2049: 2524608000 is the
  // first second of 2050 and -631152001 the last of 1949. A missing time is a failure too and is
  // not replaced by the current one.
  const Case cases[] = {
      {"no recipients", nullptr, &none, now, "Verschluesseln fehlgeschlagen: keine Empfaenger"},
      {"no recipients with a signer", &anna, &none, now, "Verschluesseln fehlgeschlagen: keine Empfaenger"},
      {"recipient with an EC key", nullptr, &with_ec, now,
       "Nicht unterstuetztes Verfahren: Empfaengerzertifikat ohne RSA-Schluessel"},
      {"recipient certificate unreadable", nullptr, &broken, now, "Ungueltige Daten: "},
      {"signer key unreadable", &unreadable_key, nullptr, now, "Ungueltige Daten: privater Schluessel nicht lesbar"},
      {"chain certificate unreadable", &broken_chain, nullptr, now, "Ungueltige Daten: "},
      {"signing time in 2050", &anna, nullptr, 2524608000, "Signieren fehlgeschlagen: "},
      {"signing time in 1949", &anna, nullptr, -631152001, "Signieren fehlgeschlagen: "},
      {"no signing time", &anna, nullptr, std::nullopt, "Signieren fehlgeschlagen: "},
  };
  for (const auto& c : cases) {
    // The trace adds the row's name to the message of a failing assertion inside the loop.
    SCOPED_TRACE(c.name);
    auto result = secure::smime::smime_sign_encrypt(message, c.signer, c.recipients, c.time, std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.failure().starts_with(c.text)) << result.failure();
  }
  // The last second of 2049 and the first of 1950 still sign.
  for (const std::int64_t edge : {std::int64_t{2524607999}, std::int64_t{-631152000}}) {
    EXPECT_TRUE(secure::smime::smime_sign_encrypt(message, &anna, nullptr, edge, std::nullopt).ok()) << edge;
  }
}

TEST_F(ProtectTest, NeitherSignerNorRecipientsRegroupsTheHeader) {
  // With both pointers null the call succeeds and neither signs nor encrypts. This message already
  // has its headers in the regrouped order, so the expected text equals the input.
  auto result = secure::smime::smime_sign_encrypt(message, nullptr, nullptr, std::nullopt, std::nullopt);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), outer + "MIME-Version: 1.0\r\n" + entity);
}

}  // namespace
