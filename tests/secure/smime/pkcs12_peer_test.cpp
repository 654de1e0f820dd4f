// PKCS#12 import of files written by `openssl pkcs12 -export`.
#include <gtest/gtest.h>

#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>

#include "secure/smime/pkcs12.hpp"

namespace {

namespace fs = std::filesystem;
using secure::smime::Bytes;
using secure::smime::ImportFailure;

// Builds PKCS#12 files, imports them and compares the certificate, chain and key with the DER
// files of a test PKI. Ordinary files come from the openssl command, while odd pairings of keys
// and certificates are assembled in memory through the OpenSSL library. Both routes read from this
// folder, which the suite setup fills before the first test and the teardown removes, so the
// helpers work only in between.
fs::path pki_dir;

// Runs a shell command line in the PKI folder.
test_support::CommandOutcome in_pki(const std::string& command) {
  // The cd and the command are quoted as one argument, so pipes, redirections and && inside the
  // command belong to the inner shell and relative file names resolve in the PKI folder.
  return test_support::run_command("sh -c " + test_support::shell_quote("cd " + pki_dir.string() + " && " + command));
}

Bytes read_bytes(const fs::path& path) { return test_support::read_file_bytes(path); }

// Files the openssl tool refuses to write: keys paired by localKeyId with
// any certificate, as a forged or broken file may hold them. Each entry is
// (key file or "", certificate file or "", localKeyId byte).
struct Entry {
  std::string key;
  std::string cert;
  unsigned char id;
};
// Each entry becomes one bag, in the order given, and the bags go into a single safe. Nothing is
// encrypted, but the file carries a MAC made with the password "p", so importing it takes that
// password.
Bytes forge_p12(const std::vector<Entry>& entries) {
  STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
  for (const Entry& entry : entries) {
    PKCS12_SAFEBAG* bag = nullptr;
    // A key name takes precedence: an entry that names both files would yield just the key bag.
    if (!entry.key.empty()) {
      FILE* in = std::fopen((pki_dir / entry.key).c_str(), "r");
      EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
      std::fclose(in);
      // The -1 in place of an encryption algorithm stores the key as a plain bag. The first add
      // call also allocates the stack, which starts out null.
      bag = PKCS12_add_key(&bags, key, 0, 0, -1, nullptr);
      EVP_PKEY_free(key);
    } else {
      FILE* in = std::fopen((pki_dir / entry.cert).c_str(), "r");
      X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
      std::fclose(in);
      bag = PKCS12_add_cert(&bags, cert);
      X509_free(cert);
    }
    // The one-byte id is attached without any check that key and certificate belong together,
    // which is what lets the tests pair them wrongly.
    PKCS12_add_localkeyid(bag, const_cast<unsigned char*>(&entry.id), 1);
  }
  STACK_OF(PKCS7)* safes = nullptr;
  // Packing encodes the bags into the safe, so the stack of bags can be freed right afterwards;
  // the same holds for the safes once they are in the PKCS12 object.
  PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  PKCS12_set_mac(p12, "p", -1, nullptr, 0, 2048, nullptr);
  unsigned char* out = nullptr;
  // With a null output pointer i2d_PKCS12 allocates the buffer itself, so it has to be released
  // with OPENSSL_free after the copy.
  const int length = i2d_PKCS12(p12, &out);
  PKCS12_free(p12);
  Bytes bytes(out, out + length);
  OPENSSL_free(out);
  return bytes;
}

class Pkcs12Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_dir = test_support::make_test_pki("quelmar-p12");
    // The two chain files hold the same certificates in opposite order. The key is also written as
    // unencrypted PKCS#8 DER, the form in which the imported key is compared.
    in_pki(
        "cat inter.pem croot.pem > chain.pem && cat croot.pem inter.pem > shuffled.pem"
        " && openssl pkcs8 -topk8 -nocrypt -in smime.key -outform DER -out smime.p8");
  }
  static void TearDownTestSuite() { fs::remove_all(pki_dir); }

  // Writes a file with `openssl pkcs12 -export` and the given arguments.
  static Bytes export_p12(const std::string& name, const std::string& arguments) {
    // Stderr is merged into the output so that a failing export shows openssl's own message. An
    // existing file of the same name is replaced.
    const auto made = in_pki("openssl pkcs12 -export " + arguments + " -out " + name + ".p12 2>&1");
    EXPECT_EQ(made.status, 0) << made.out;
    return read_bytes(pki_dir / (name + ".p12"));
  }
};

TEST_F(Pkcs12Test, OpensslExportsImport) {
  struct Case {
    std::string what;
    std::string arguments;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"default", "-inkey smime.key -in smime.pem -certfile chain.pem -name anna -passout pass:geheim", "geheim"},
      {"legacy RC2-40", "-legacy -inkey smime.key -in smime.pem -certfile chain.pem -passout pass:geheim", "geheim"},
      {"no PBE", "-keypbe NONE -certpbe NONE -inkey smime.key -in smime.pem -certfile chain.pem -passout pass:x", "x"},
      {"shuffled chain", "-inkey smime.key -in smime.pem -certfile shuffled.pem -passout pass:geheim", "geheim"},
      {"empty password", "-inkey smime.key -in smime.pem -certfile chain.pem -passout pass:", ""},
      {"umlaut password", "-inkey smime.key -in smime.pem -certfile chain.pem -passout 'pass:g\xc3\xa4hn'",
       "g\xc3\xa4hn"},
  };
  const Bytes expected_key = read_bytes(pki_dir / "smime.p8");
  for (const Case& c : cases) {
    const Bytes p12 = export_p12("case", c.arguments);
    const auto imported = secure::smime::import_pkcs12(p12, c.password);
    // The assertion ends the test on a failed import, so the std::get below cannot throw.
    ASSERT_TRUE(std::holds_alternative<secure::smime::OwnCert>(imported)) << c.what;
    const secure::smime::OwnCert& record = std::get<secure::smime::OwnCert>(imported);
    EXPECT_EQ(record.cert, read_bytes(pki_dir / "smime.der")) << c.what;
    // The issuer comes first and the root last whatever the order in the file: shuffled.pem lists
    // croot before inter, yet the result must be inter, croot.
    EXPECT_EQ(record.chain, (std::vector<Bytes>{read_bytes(pki_dir / "inter.der"), read_bytes(pki_dir / "croot.der")}))
        << c.what;
    EXPECT_EQ(record.key, expected_key) << c.what;
    EXPECT_FALSE(record.retired);
    // The wrong password is refused.
    const auto wrong = secure::smime::import_pkcs12(p12, c.password + "falsch");
    // Appending a suffix also turns the empty password into a wrong one. In the "no PBE" file the
    // contents are not encrypted, so there it is the MAC that has to reject the password.
    ASSERT_TRUE(std::holds_alternative<ImportFailure>(wrong)) << c.what;
    EXPECT_EQ(std::get<ImportFailure>(wrong), ImportFailure::unreadable) << c.what;
  }
}

TEST_F(Pkcs12Test, FailuresAndChainEdges) {
  // The file opens with the right password and holds certificates but no key, which must be told
  // apart from a file that cannot be read.
  const Bytes nokeys = export_p12("nokeys", "-nokeys -in smime.pem -certfile chain.pem -passout pass:p");
  EXPECT_EQ(std::get<ImportFailure>(secure::smime::import_pkcs12(nokeys, "p")), ImportFailure::no_key);
  EXPECT_EQ(std::get<ImportFailure>(secure::smime::import_pkcs12(Bytes{}, "")), ImportFailure::unreadable);
  EXPECT_EQ(std::get<ImportFailure>(secure::smime::import_pkcs12(Bytes{0x30, 0x03, 0x02, 0x01, 0x03}, "")),
            ImportFailure::unreadable);
  // A key whose localKeyId names another key's certificate is not paired.
  const Bytes foreign = forge_p12({{"noeku.key", "", 1}, {"", "smime.pem", 1}, {"", "inter.pem", 2}});
  EXPECT_EQ(std::get<ImportFailure>(secure::smime::import_pkcs12(foreign, "p")), ImportFailure::no_key);
  // Two keys: the one that belongs to its certificate is taken.
  const Bytes two = forge_p12(
      {{"noeku.key", "", 1}, {"", "smime.pem", 1}, {"smime.key", "", 2}, {"", "inter.pem", 3}, {"", "smime.pem", 2}});
  // noeku.key stands first and shares id 1 with a copy of smime.pem it does not fit, so the
  // importer has to go on to id 2, where smime.key matches. The chain then holds inter alone,
  // since croot is not in this file and the second copy of smime.pem must not be added.
  const auto paired = secure::smime::import_pkcs12(two, "p");
  ASSERT_TRUE(std::holds_alternative<secure::smime::OwnCert>(paired));
  EXPECT_EQ(std::get<secure::smime::OwnCert>(paired).cert, read_bytes(pki_dir / "smime.der"));
  EXPECT_EQ(std::get<secure::smime::OwnCert>(paired).chain, std::vector<Bytes>{read_bytes(pki_dir / "inter.der")});
  // A look-alike issuer (same name, other key) does not enter the chain.
  in_pki(
      "openssl req -x509 -new -key noeku.key -subj '/O=Firma/CN=Firma CA' -days 30"
      " -out lookalike.pem 2>/dev/null");
  const Bytes lookalike = forge_p12({{"smime.key", "", 1}, {"", "lookalike.pem", 2}, {"", "smime.pem", 1}});
  // Comparing issuer and subject names would accept this certificate; it drops out because its key
  // did not sign smime.pem. The import still succeeds, with an empty chain.
  const auto narrow = secure::smime::import_pkcs12(lookalike, "p");
  ASSERT_TRUE(std::holds_alternative<secure::smime::OwnCert>(narrow));
  EXPECT_TRUE(std::get<secure::smime::OwnCert>(narrow).chain.empty());
  // A self-signed certificate has no chain.
  const Bytes self = export_p12("self", "-inkey self.key -in self.pem -certfile chain.pem -passout pass:p");
  // chain.pem puts CA certificates into the file, but none of them issued self.pem, so they must
  // be left out.
  const auto alone = secure::smime::import_pkcs12(self, "p");
  ASSERT_TRUE(std::holds_alternative<secure::smime::OwnCert>(alone));
  EXPECT_TRUE(std::get<secure::smime::OwnCert>(alone).chain.empty());
  EXPECT_EQ(secure::smime::import_failure_code(ImportFailure::no_key), "no_key");
  EXPECT_EQ(secure::smime::import_failure_code(ImportFailure::unreadable), "unreadable");
}

}  // namespace
