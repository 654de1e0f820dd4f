// Certificate lookup over certificates made by the openssl tool, and the
// issuer text of certificates whose names carry several string types (built
// here with OpenSSL's name functions: the tool writes no T61 or BMP values;
// names with bytes invalid in their type do not even encode there).
#include <gtest/gtest.h>

#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "util/time.hpp"
#include "secure/smime/lookup.hpp"
#include "secure/smime/trust.hpp"
#include "util/hex.hpp"

namespace {

namespace fs = std::filesystem;
using secure::smime::Bytes;

// Checks which certificate is picked for a mail address, among stored values and among the user's
// own, and which text is shown for an issuer. The LookupTest cases share one folder of
// certificates through pki_dir, which der reads by name once the suite set-up has filled it. The
// issuer cases need no folder: cert_named builds a certificate in memory for each row and
// cert_issuer_validity reads it back. The lookups take the time as a number, so expiry is tested
// by adding days to now.
fs::path pki_dir;

Bytes der(const std::string& name) { return test_support::read_file_bytes(pki_dir / (name + ".der")); }

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

class LookupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_dir = test_support::make_test_pki("quelmar-lookup"); }
  static void TearDownTestSuite() { fs::remove_all(pki_dir); }
};

TEST_F(LookupTest, CertificateForAnAddress) {
  const std::int64_t now = util::unix_now();
  const std::int64_t day = 86400;
  const secure::smime::OwnCert own{der("smime"), {}, {1}, false};
  // A stored value may be plain DER or the JSON of an own certificate. This one wraps smime, so
  // the third list below must give the same answer as the first.
  const Bytes own_json = bytes_of(secure::smime::serialize_own_cert(own));
  // smime: a year, short: a day; both for Anna@Example.ORG.
  for (const auto& values :
       {std::vector<Bytes>{der("short"), der("smime")}, std::vector<Bytes>{der("smime"), der("short")},
        std::vector<Bytes>{der("short"), own_json}}) {
    // smime wins in both orders because it ends later; its place in the list does not matter.
    // Letter case is ignored.
    EXPECT_EQ(secure::smime::cert_for_address(values, "ANNA@example.ORG", now), der("smime"));
  }
  EXPECT_EQ(secure::smime::cert_for_address({der("short")}, "anna@example.org", now + 2 * day),
            std::nullopt);  // expired
  // An end in the past rules a certificate out, a start in the future does not.
  EXPECT_EQ(secure::smime::cert_for_address({der("short")}, "anna@example.org", now - 3 * day),
            der("short"));  // not yet valid
  // Any address in the certificate counts here, unlike the lookup among own certificates, which
  // goes by the first one.
  EXPECT_EQ(secure::smime::cert_for_address({der("smime")}, "second@example.org", now), der("smime"));
  EXPECT_EQ(secure::smime::cert_for_address({der("subjectmail")}, "Carl@example.org", now), der("subjectmail"));
  // A value that does not read is passed over and does not end the search.
  EXPECT_EQ(secure::smime::cert_for_address({bytes_of("kaputt"), der("noeku")}, "bert@example.org", now), der("noeku"));
  EXPECT_EQ(secure::smime::cert_for_address({der("noeku")}, "anna@example.org", now), std::nullopt);

  // The addresses come out in lower case, whatever case the certificate has.
  EXPECT_EQ(secure::smime::cert_emails(der("smime")),
            (std::vector<std::string>{"anna@example.org", "second@example.org"}));
  EXPECT_EQ(secure::smime::cert_emails(der("subjectmail")), std::vector<std::string>{"carl@example.org"});
  EXPECT_TRUE(secure::smime::cert_emails(der("utf8")).empty());
  EXPECT_EQ(secure::smime::stored_cert_der(own_json), der("smime"));
  EXPECT_EQ(secure::smime::stored_cert_der(der("tls")), der("tls"));
}

// A newer certificate for the address (say a forger's, kept before the
// signature checks were mended) never displaces one the user trusts.
TEST_F(LookupTest, ATrustedCertificateWinsOverANewerOne) {
  const std::int64_t now = util::unix_now();
  struct Case {
    std::string what;
    std::vector<std::string> trusted;
    std::string chosen;
  };
  // The first row is the one where trust and validity disagree: short ends earlier and still wins.
  // The later end decides only between candidates that are equally trusted.
  const std::vector<Case> cases = {
      {"only the shorter one trusted", {"short"}, "short"},
      {"only the longer one trusted", {"smime"}, "smime"},
      {"both trusted: the later validTo", {"short", "smime"}, "smime"},
      {"neither trusted: the later validTo", {}, "smime"},
  };
  for (const Case& c : cases) {
    // Compares the whole DER bytes, so a certificate that merely has the same address does not
    // count as trusted.
    const auto trusted = [&](std::span<const std::uint8_t> candidate) {
      return std::ranges::any_of(c.trusted,
                                 [&](const std::string& name) { return std::ranges::equal(candidate, der(name)); });
    };
    // Both orders are tried, so that a rule keeping the first or the last candidate would fail.
    for (const auto& values :
         {std::vector<Bytes>{der("short"), der("smime")}, std::vector<Bytes>{der("smime"), der("short")}}) {
      EXPECT_EQ(secure::smime::cert_for_address(values, "anna@example.org", now, trusted), der(c.chosen)) << c.what;
    }
  }
}

TEST_F(LookupTest, OwnCertificates) {
  const std::int64_t now = util::unix_now();
  const secure::smime::OwnCert year{der("smime"), {}, {1}, false};
  const secure::smime::OwnCert day{der("short"), {}, {2}, false};
  // Holds the same certificate as year, so only the retired flag can explain that nothing is found
  // for it.
  const secure::smime::OwnCert retired{der("smime"), {}, {3}, true};
  EXPECT_EQ(secure::smime::own_cert_for_address({year, day}, "Anna@example.org", now), year);
  EXPECT_EQ(secure::smime::own_cert_for_address({day, year}, "Anna@example.org", now), year);
  EXPECT_EQ(secure::smime::own_cert_for_address({retired}, "anna@example.org", now), std::nullopt);
  EXPECT_EQ(secure::smime::own_cert_for_address({year}, "second@example.org", now),
            std::nullopt);  // only the first address
  EXPECT_EQ(secure::smime::own_cert_for_address({day}, "anna@example.org", now + 3 * 86400), std::nullopt);

  const std::string fingerprint = secure::smime::cert_info(der("short"))->fingerprint;
  EXPECT_EQ(secure::smime::find_cert_by_fingerprint({year, day}, fingerprint), day);
  std::string upper = fingerprint;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Fingerprints are compared exactly, so a caller must pass the lower-case form that cert_info
  // gives.
  EXPECT_EQ(secure::smime::find_cert_by_fingerprint({year, day}, upper), std::nullopt);
  EXPECT_EQ(secure::smime::system_store_install(day).failure(), "nicht vorgesehen");
  EXPECT_FALSE(secure::smime::system_store_install(std::nullopt).ok());
}

// A self-signed certificate whose issuer (and subject) holds the entries.
struct Entry {
  int nid;
  int type;
  // Raw bytes in the encoding the type calls for. They may contain zeros, so the length is taken
  // from size().
  std::string bytes;
};
// With self_signed false the subject becomes CN=S while the issuer keeps the entries. The
// certificate is still signed with its own key, so the differing names alone make it count as
// issued by another.
Bytes cert_named(const std::vector<Entry>& entries, bool self_signed = true) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The field counts from zero: 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_NAME* name = X509_NAME_new();
  for (const Entry& e : entries) {
    // The type is a plain ASN.1 type, so OpenSSL stores the bytes without converting them. The -1
    // and 0 append each entry as a component of its own, in table order.
    X509_NAME_add_entry_by_NID(name, e.nid, e.type, reinterpret_cast<const unsigned char*>(e.bytes.data()),
                               static_cast<int>(e.bytes.size()), -1, 0);
  }
  X509_set_issuer_name(cert, name);
  X509_NAME* subject = X509_NAME_new();
  X509_NAME_add_entry_by_NID(subject, NID_commonName, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>("S"), 1,
                             -1, 0);
  X509_set_subject_name(cert, self_signed ? name : subject);
  // The two setters copied the names, so both originals are freed here.
  X509_NAME_free(name);
  X509_NAME_free(subject);
  ASN1_TIME_set(X509_getm_notBefore(cert), 1700000000);
  ASN1_TIME_set(X509_getm_notAfter(cert), 1800000000);
  X509_set_pubkey(cert, key);
  // Signing comes last because the signature covers the names, the times and the key set above.
  X509_sign(cert, key, EVP_sha256());
  unsigned char* out = nullptr;
  // With a null pointer i2d_X509 allocates the buffer itself; it is copied and then released with
  // OPENSSL_free.
  const int length = i2d_X509(cert, &out);
  Bytes bytes(out, out + length);
  OPENSSL_free(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return bytes;
}

TEST(IssuerText, StringTypesAndCleaning) {
  // Text over 64 characters is cut to 63 and an ellipsis, 64 in all. In the row with a blank the
  // cut falls after 62 x and the blank; the blank is dropped too, leaving 62 x and the ellipsis.
  const std::string seventy(70, 'x');
  struct Case {
    std::string what;
    std::vector<Entry> entries;
    std::string shown;
  };
  // BMP values have two bytes per character: 00 C4, 00 72 and 20 AC. Their length is given because
  // a plain literal would end at the first zero. Some literals are split after an escape since the
  // next letter, such as the F of Firma, is a hex digit and would be read into it.
  const std::vector<Case> cases = {
      {"UTF-8", {{NID_commonName, V_ASN1_UTF8STRING, "J\xc3\xbcrgen CA"}}, "J\u00fcrgen CA"},
      {"T61 as Latin-1", {{NID_commonName, V_ASN1_T61STRING, "M\xfcller CA"}}, "M\u00fcller CA"},
      {"BMP", {{NID_commonName, V_ASN1_BMPSTRING, std::string("\x00\xc4\x00r\x20\xac", 6)}}, "\u00c4r\u20ac"},
      {"last common name",
       {{NID_commonName, V_ASN1_UTF8STRING, "Erster"},
        {NID_organizationName, V_ASN1_UTF8STRING, "O"},
        {NID_commonName, V_ASN1_PRINTABLESTRING, "Letzter"}},
       "Letzter"},
      {"quotes and direction marks",
       {{NID_commonName, V_ASN1_UTF8STRING,
         "\xe2\x80\x9e"
         "Firma\xe2\x80\x9c \xe2\x80\xae"
         "CA\xe2\x80\xac 'x' \xc2\xab"
         "y\xc2\xbb"}},
       "Firma CA x y"},
      {"controls and white space",
       {{NID_commonName, V_ASN1_UTF8STRING,
         "  A\x01"
         "B\t\tC\xe2\x80\xa8"
         "D  "}},
       "A B C D"},
      {"over 64 characters", {{NID_commonName, V_ASN1_UTF8STRING, seventy}}, std::string(63, 'x') + "\u2026"},
      {"cut before a blank",
       {{NID_commonName, V_ASN1_UTF8STRING, std::string(62, 'x') + " y" + std::string(10, 'z')}},
       std::string(62, 'x') + "\u2026"},
      {"exactly 64", {{NID_commonName, V_ASN1_UTF8STRING, std::string(64, 'x')}}, std::string(64, 'x')},
      {"no common name",
       {{NID_organizationName, V_ASN1_UTF8STRING, "Firma"}, {NID_countryName, V_ASN1_PRINTABLESTRING, "DE"}},
       "C=DE,O=Firma"},
      {"blank common name",
       {{NID_organizationName, V_ASN1_UTF8STRING, "Firma"}, {NID_commonName, V_ASN1_UTF8STRING, " "}},
       "CN=\\ ,O=Firma"},
      {"other type does not count",
       {{NID_organizationName, V_ASN1_UTF8STRING, "Firma"},
        {NID_commonName, V_ASN1_UNIVERSALSTRING, std::string("\0\0\0A", 4)}},
       ""},
  };
  for (const Case& c : cases) {
    const Bytes cert = cert_named(c.entries);
    const std::optional<secure::smime::CertValidity> validity = secure::smime::cert_issuer_validity(cert);
    ASSERT_TRUE(validity) << c.what;
    // Without a usable common name the whole name is shown, last entry first: O=Firma followed by
    // C=DE gives C=DE,O=Firma. An empty shown means that the exact text is left open.
    if (!c.shown.empty()) {
      EXPECT_EQ(validity->issuer, c.shown) << c.what;
    } else {
      // Falls back to the whole name.
      EXPECT_NE(validity->issuer.find("O=Firma"), std::string::npos) << c.what << ": " << validity->issuer;
    }
    EXPECT_EQ(validity->valid_from, 1700000000) << c.what;
    EXPECT_EQ(validity->valid_to, 1800000000) << c.what;
    EXPECT_TRUE(validity->self_signed) << c.what;
  }
  const Bytes issued = cert_named({{NID_commonName, V_ASN1_UTF8STRING, "Aussteller"}}, false);
  EXPECT_FALSE(secure::smime::cert_issuer_validity(issued)->self_signed);
  // 30 00 is an empty SEQUENCE, well-formed DER but no certificate.
  EXPECT_FALSE(secure::smime::cert_issuer_validity(Bytes{0x30, 0x00}));
}

}  // namespace
