// OpenPGP keys made by gpg: read_pgp_key against `gpg --with-colons`, the
// password check, damaged bindings and the public part of a secret key.
#include <gtest/gtest.h>

#include "tests/support/command.hpp"
#include "tests/support/store_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "secure/openpgp/keys.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;
using secure::openpgp::KeyFailure;
using secure::openpgp::KeySummary;

// Set once by SetUpTestSuite; the file helpers below depend on it.
fs::path key_dir;

// A file that can't be opened reads as an empty string, so a missing name shows up later as a
// failed expectation.
std::string read_text(const std::string& name) {
  std::ifstream in(key_dir / name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Strips the trailing newlines, so a fingerprint file can be compared or put into a command line.
std::string line_of(const std::string& name) {
  std::string text = read_text(name);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The keys are made once per run.
class PgpKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory must exist first: the script gets it as its argument and the tests read its
    // files from there.
    key_dir = test_support::make_temp_dir("quelmar-pgp");
    const auto made = test_support::run_command(
        std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/openpgp/make_keys.sh " + key_dir.string() + " 2>&1", 240);
    // On failure the script's own output, stderr included, becomes the test message.
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() {
    // gpg's agent removes its sockets as it ends: end it before the folder goes.
    test_support::run_command("gpgconf --homedir " + test_support::shell_quote((key_dir / "gnupg").string()) +
                              " --kill all >/dev/null 2>&1");
    std::error_code ignored;
    // The error_code overload doesn't throw when something can't be removed.
    fs::remove_all(key_dir, ignored);
  }
};

// Each case is read twice, as secret and as public export, and both readings must give the same
// fingerprint.
TEST_F(PgpKeysTest, KeysMatchGpg) {
  struct Case {
    std::string name;
    std::string password;
    std::optional<std::string> email;
  };
  const std::vector<Case> cases = {
      {"rsa", "", "anna@example.org"},
      {"ed", "geheim", "bert@example.org"},
      {"old", "", "olga@example.org"},  // expired, still intact
      {"nouid", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // The summary's fingerprint is compared in lower case, so the text from the file is lowered
    // first.
    const std::string fingerprint = util::ascii_lower(line_of(c.name + ".fpr"));
    // The secret key, with its password.
    const std::string secret_text = read_text(c.name + ".sec.asc");
    const auto secret = secure::openpgp::read_pgp_key(secret_text, c.password);
    // The assertion stops the test before std::get, which would throw if a KeyFailure were held.
    ASSERT_TRUE(std::holds_alternative<KeySummary>(secret)) << c.name;
    const KeySummary& summary = std::get<KeySummary>(secret);
    EXPECT_EQ(summary.fingerprint, fingerprint) << c.name;
    EXPECT_EQ(summary.email, c.email) << c.name;
    // The stored key keeps the armoured text unchanged, along with the password that opened it and
    // a true secret flag.
    EXPECT_EQ(summary.key, (secure::openpgp::StoredKey{secret_text, c.password, true})) << c.name;
    // The public key, whatever password was given.
    const std::string public_text = read_text(c.name + ".pub.asc");
    const auto pub = secure::openpgp::read_pgp_key(public_text, "beliebig");
    ASSERT_TRUE(std::holds_alternative<KeySummary>(pub)) << c.name;
    EXPECT_EQ(std::get<KeySummary>(pub).fingerprint, fingerprint) << c.name;
    // The password given for a public key is dropped: "beliebig" went in, an empty string is
    // stored.
    EXPECT_EQ(std::get<KeySummary>(pub).key, (secure::openpgp::StoredKey{public_text, "", false})) << c.name;
  }
}

TEST_F(PgpKeysTest, PasswordsAndDamage) {
  const std::string protected_key = read_text("ed.sec.asc");
  // A wrong password and a missing one give the same failure, and it differs from the one for
  // damaged text, so callers can tell the two apart.
  EXPECT_EQ(std::get<KeyFailure>(secure::openpgp::read_pgp_key(protected_key, "falsch")), KeyFailure::password);
  EXPECT_EQ(std::get<KeyFailure>(secure::openpgp::read_pgp_key(protected_key, "")), KeyFailure::password);
  // An unprotected key reads with an empty password.
  EXPECT_TRUE(std::holds_alternative<KeySummary>(secure::openpgp::read_pgp_key(read_text("rsa.sec.asc"), "")));
  // A flipped byte in the subkey's binding signature.
  EXPECT_TRUE(std::holds_alternative<KeySummary>(secure::openpgp::read_pgp_key(read_text("rsa.pub.asc"), "")));
  EXPECT_EQ(std::get<KeyFailure>(secure::openpgp::read_pgp_key(read_text("broken.pub.asc"), "")),
            KeyFailure::unreadable);
  EXPECT_EQ(std::get<KeyFailure>(secure::openpgp::read_pgp_key("kein Schluessel", "")), KeyFailure::unreadable);
  EXPECT_EQ(std::get<KeyFailure>(secure::openpgp::read_pgp_key("", "")), KeyFailure::unreadable);
  // Binary (not armoured) keys are not taken.
  EXPECT_EQ(std::get<KeyFailure>(secure::openpgp::read_pgp_key(read_text("rsa.pub.gpg"), "")), KeyFailure::unreadable);
  // The codes are compared as literal strings, so renaming an enumerator must not change them.
  EXPECT_EQ(secure::openpgp::key_failure_code(KeyFailure::password), "password");
  EXPECT_EQ(secure::openpgp::key_failure_code(KeyFailure::unreadable), "unreadable");
}

// An export of the subkeys only (the primary key kept offline) opens with no
// password: it is refused as such, with the right password too.
TEST_F(PgpKeysTest, AnExportOfTheSubkeysOnlyIsRefusedAsSuch) {
  // One key without a password and one with, to show that the refusal doesn't depend on
  // protection.
  struct Case {
    std::string key;
    std::string password;
  };
  for (const Case& c : {Case{"rsa", ""}, Case{"ed", "geheim"}}) {
    // stderr is discarded because the captured output goes to the reader as key text, and gpg's
    // messages would mix with it.
    const auto exported = test_support::run_command(
        "env GNUPGHOME=" + (key_dir / "gnupg").string() + " gpg --batch --pinentry-mode loopback --passphrase " +
        test_support::shell_quote(c.password) + " --armor --export-secret-subkeys " + line_of(c.key + ".fpr") +
        " 2>/dev/null");
    ASSERT_EQ(exported.status, 0) << c.key;
    // Makes sure gpg really exported a secret key block; otherwise the refusal below could come
    // from empty or public text.
    ASSERT_NE(exported.out.find("BEGIN PGP PRIVATE KEY BLOCK"), std::string::npos) << c.key;
    const auto read = secure::openpgp::read_pgp_key(exported.out, c.password);
    ASSERT_TRUE(std::holds_alternative<KeyFailure>(read)) << c.key;
    EXPECT_EQ(std::get<KeyFailure>(read), KeyFailure::primary_missing) << c.key;
  }
  EXPECT_EQ(secure::openpgp::key_failure_code(KeyFailure::primary_missing), "primary_missing");
}

TEST_F(PgpKeysTest, PublicPartOfAStoredKey) {
  const std::string public_text = read_text("ed.pub.asc");
  // A stored public key comes back as the identical text, with no new armouring.
  EXPECT_EQ(secure::openpgp::stored_key_public({public_text, "", false}), public_text);
  // For a secret key the public part has to be derived, using the stored password.
  const std::optional<std::string> derived =
      secure::openpgp::stored_key_public({read_text("ed.sec.asc"), "geheim", true});
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->find("PRIVATE"), std::string::npos);
  // gpg reads it as the same public key with its subkey.
  std::ofstream(key_dir / "derived.asc") << *derived;
  // The temporary stream above closes at the end of its statement, so the file is complete when
  // gpg opens it.
  const std::string listing =
      test_support::run_command("gpg --with-colons --show-keys " + (key_dir / "derived.asc").string() + " 2>/dev/null")
          .out;
  // In gpg's colon format the fingerprint is field 10 of an fpr record, hence the nine colons
  // before it. It is compared as gpg writes it, without lowering.
  EXPECT_NE(listing.find("fpr:::::::::" + line_of("ed.fpr") + ":"), std::string::npos) << listing;
  EXPECT_NE(listing.find("sub:"), std::string::npos) << listing;
  // A sec record would mean that secret material had been carried over.
  EXPECT_EQ(listing.find("sec:"), std::string::npos) << listing;
  EXPECT_FALSE(secure::openpgp::stored_key_public({"kaputt", "", false}));
  // Public text marked as secret is refused, not quietly returned: the flag and the content must
  // agree.
  EXPECT_FALSE(secure::openpgp::stored_key_public({public_text, "", true}));
}

TEST_F(PgpKeysTest, SecretKeyForAnAddress) {
  // Bert's address has two entries and neither counts: one is public, the other no longer opens.
  // Only Anna's unprotected secret key is usable.
  const std::vector<secure::openpgp::StoredKey> keys = {
      {read_text("ed.pub.asc"), "", false},
      {read_text("ed.sec.asc"), "nicht mehr", true},  // the stored password no longer opens it
      {read_text("rsa.sec.asc"), "", true},
  };
  // The address matches regardless of ASCII case.
  EXPECT_TRUE(secure::openpgp::has_secret_key(keys, "ANNA@example.org"));
  EXPECT_FALSE(secure::openpgp::has_secret_key(keys, "bert@example.org"));
  // One letter short of Anna's address: a prefix isn't enough.
  EXPECT_FALSE(secure::openpgp::has_secret_key(keys, "anna@example.or"));
}

TEST(PrimaryUserEmail, Forms) {
  struct Case {
    std::string uid;
    std::optional<std::string> email;
  };
  const std::vector<Case> cases = {
      {"Anna Beispiel <Anna@Example.ORG>", "anna@example.org"},
      {"  Bert@Example.org  ", "bert@example.org"},
      {"Nur ein Name", std::nullopt},
      {"Name <kein-at>", std::nullopt},
      {"a <x@y> b <Z@Y.org>", "z@y.org"},
      {"Name < anna@example.org >", "anna@example.org"},
      {"\xc3\x84rger <\xc3\x84@example.org>", "\xc3\x84@example.org"},
  };
  for (const Case& c : cases) EXPECT_EQ(secure::openpgp::primary_user_email(c.uid), c.email) << c.uid;
}

}  // namespace
