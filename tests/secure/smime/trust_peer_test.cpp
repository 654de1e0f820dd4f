// Certificate summaries and chain checks against a PKI made by the openssl
// tool; each table row is also put to `openssl verify`.
#include <gtest/gtest.h>

#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "util/time.hpp"
#include "secure/smime/trust.hpp"
#include "util/hex.hpp"

namespace {

namespace fs = std::filesystem;
using secure::smime::Bytes;
using secure::smime::ChainCheck;

// Checks certificate summaries, chain outcomes, revocation outcomes and the built-in roots. The
// TrustTest cases load DER files through der() for the functions under test, and hand the paths of
// PEM files with the same base names to the openssl command line through file(), so both sides
// judge the same certificate. Both helpers build on pki_dir, which SetUpTestSuite fills before the
// first TrustTest case runs. The BuiltinRoots test compares the compiled-in roots with a manifest
// in the source tree and needs no PKI.
fs::path pki_dir;

// The exit status is dropped here, so a command that fails shows up as output that doesn't match
// in the calling test.
std::string run(const std::string& command) { return test_support::run_command(command).out; }

Bytes read_bytes(const fs::path& path) { return test_support::read_file_bytes(path); }

Bytes der(const std::string& name) { return read_bytes(pki_dir / (name + ".der")); }
std::string file(const std::string& name) { return (pki_dir / name).string(); }

class TrustTest : public ::testing::Test {
 protected:
  // One PKI serves the whole suite. The chain table adds its anchors files to the same folder, and
  // they go with it in TearDownTestSuite.
  static void SetUpTestSuite() { pki_dir = test_support::make_test_pki("quelmar-pki"); }
  static void TearDownTestSuite() { fs::remove_all(pki_dir); }
};

TEST_F(TrustTest, CertInfoMatchesOpenssl) {
  struct Case {
    std::string name;
    // nullopt is an expectation too: the summary must then report no address, as for the croot
    // certificate.
    std::optional<std::string> email;
  };
  const std::vector<Case> cases = {
      {"smime", "anna@example.org"},        // first SAN address, lower-cased
      {"subjectmail", "carl@example.org"},  // emailAddress of the subject
      {"tls", "tls@example.org"},          {"utf8", std::nullopt}, {"croot", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<secure::smime::CertInfo> info = secure::smime::cert_info(der(c.name));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->email, c.email) << c.name;
    const std::string pem = file(c.name + ".pem");
    // The pipeline turns "...=AB:CD" and a newline into "abcd", which is the form cert_info uses:
    // lower-case hex without colons. The newline is deleted as well, so this comparison adds none,
    // unlike the two below.
    std::string fingerprint =
        run("openssl x509 -in " + pem + " -noout -fingerprint -sha256 | cut -d= -f2 | tr -d ':\\n' | tr A-F a-f");
    EXPECT_EQ(info->fingerprint, fingerprint) << c.name;
    // -esc_msb switches off the escaping of bytes above 127, so a UTF-8 name is compared as plain
    // text rather than as \xx sequences.
    EXPECT_EQ("subject=" + info->subject + "\n",
              run("openssl x509 -in " + pem + " -noout -subject -nameopt RFC2253,-esc_msb"))
        << c.name;
    // openssl prints the end date as text; date -d turns it into Unix seconds, the unit of
    // valid_to.
    EXPECT_EQ(std::to_string(info->valid_to) + "\n",
              run("date -u +%s -d \"$(openssl x509 -in " + pem + " -noout -enddate | cut -d= -f2)\""))
        << c.name;
  }
  // The expected text contains a backslash before the plus sign, the comma and both quotes, while
  // the umlauts stay unescaped.
  EXPECT_EQ(secure::smime::cert_info(der("utf8"))->subject, "O=A\\+B\\, \\\"C\\\",CN=J\u00fcrgen M\u00fcller");
  // One byte after the end of the certificate is enough to have it refused, so the input must be
  // exactly one certificate.
  Bytes trailing = der("smime");
  trailing.push_back(0);
  EXPECT_FALSE(secure::smime::cert_info(trailing));
  // An empty SEQUENCE is well-formed DER but has none of a certificate's fields.
  EXPECT_FALSE(secure::smime::cert_info(Bytes{0x30, 0x00}));
}

TEST_F(TrustTest, ChainTableAgreesWithOpensslVerify) {
  // Read once, so the offsets of the rows and the time given to openssl start from the same
  // instant.
  const std::int64_t now = util::unix_now();
  const std::int64_t day = 86400;
  struct Row {
    std::string what;
    std::string leaf;
    // Certificates offered for building the chain that don't count as anchors themselves.
    std::vector<std::string> untrusted;
    std::vector<std::string> own_chain;  // anchors from an own certificate's chain
    std::vector<std::string> roots;      // anchors in place of the built-in roots
    // The time of the check in Unix seconds, given both to check_cert_chain and to openssl as
    // -attime. The "expired" row, for instance, asks at now + 259200.
    std::int64_t time;
    // Base name of a revocation list; empty means the check runs without lists.
    std::string crl;
    ChainCheck expected;
    // Kept apart from expected because the two may differ: with a list of another issuer the check
    // still says trusted, while openssl with -crl_check does not accept the leaf.
    bool openssl_ok;
  };
  const std::vector<Row> rows = {
      {"company CA in an own chain", "smime", {}, {"inter"}, {}, now, "", ChainCheck::trusted, true},
      {"no own certificate", "smime", {}, {}, {}, now, "", ChainCheck::unknown_issuer, false},
      {"intermediate given, root as anchor", "smime", {"inter"}, {}, {"croot"}, now, "", ChainCheck::trusted, true},
      {"leaf among its intermediates", "smime", {"smime", "inter"}, {}, {"croot"}, now, "", ChainCheck::trusted, true},
      {"self-signed leaf", "self", {}, {"inter"}, {}, now, "", ChainCheck::unknown_issuer, false},
      {"TLS-client-only EKU", "tls", {}, {"inter"}, {}, now, "", ChainCheck::unsuitable, false},
      {"no EKU", "noeku", {}, {"inter"}, {}, now, "", ChainCheck::trusted, true},
      {"expired", "short", {}, {"inter"}, {}, now + 3 * day, "", ChainCheck::expired, false},
      {"not yet valid", "smime", {}, {"inter"}, {}, now - 2 * day, "", ChainCheck::not_yet_valid, false},
      {"revoked", "revoked", {}, {"inter"}, {}, now, "inter", ChainCheck::revoked, false},
      {"revoked, stale list", "revoked", {}, {"inter"}, {}, now + 5 * day, "inter", ChainCheck::revoked, false},
      {"list of another issuer", "smime", {}, {"inter"}, {}, now, "croot", ChainCheck::trusted, false},
      {"not on the list", "smime", {}, {"inter"}, {}, now, "inter", ChainCheck::trusted, true},
  };
  for (const Row& row : rows) {
    std::vector<Bytes> intermediates;
    for (const std::string& name : row.untrusted) intermediates.push_back(der(name));
    secure::smime::OwnCert own;
    for (const std::string& name : row.own_chain) own.chain.push_back(der(name));
    std::vector<Bytes> roots;
    for (const std::string& name : row.roots) roots.push_back(der(name));
    std::vector<Bytes> crls;
    // A row without a list leaves crls empty, and the call below then passes nullptr instead of a
    // pointer to an empty vector.
    if (!row.crl.empty()) crls.push_back(read_bytes(pki_dir / (row.crl + ".crl")));
    const ChainCheck outcome = secure::smime::check_cert_chain(der(row.leaf), intermediates, std::span(&own, 1),
                                                               row.time, row.crl.empty() ? nullptr : &crls, roots);
    EXPECT_EQ(outcome, row.expected) << row.what;

    // The same question to openssl verify.
    std::string anchors_file = file("anchors-" + row.leaf + ".pem");
    std::string anchors;
    // The shell expands each $(cat ...) inside the double quotes, so printf writes the PEM text
    // itself. A row with no anchors gets a file holding just a line break, and openssl finds no
    // anchor in it.
    for (const auto& name : row.own_chain) anchors += "$(cat " + file(name + ".pem") + ")\n";
    for (const auto& name : row.roots) anchors += "$(cat " + file(name + ".pem") + ")\n";
    run("printf '%s\\n' \"" + anchors + "\" > " + anchors_file);
    // -partial_chain lets openssl stop at an intermediate from the CA file. Without it the rows
    // whose anchor is "inter" would fail for want of a self-signed root.
    std::string command = "openssl verify -purpose smimesign -attime " + std::to_string(row.time) +
                          " -partial_chain -CAfile " + anchors_file;
    for (const auto& name : row.untrusted) command += " -untrusted " + file(name + ".pem");
    if (!row.crl.empty()) command += " -crl_check -CRLfile " + file(row.crl + ".crl.pem");
    // Error output is merged in, so a failed row prints openssl's reason along with its verdict.
    command += " " + file(row.leaf + ".pem") + " 2>&1";
    const std::string verdict = run(command);
    EXPECT_EQ(verdict.find(": OK") != std::string::npos, row.openssl_ok) << row.what << ": " << verdict;
  }
}

TEST_F(TrustTest, OnlyTheAcceptedSignatureAlgorithms) {
  const std::int64_t now = util::unix_now();
  secure::smime::OwnCert own;
  own.chain = {der("inter")};
  // openssl accepts both; this check does not: SHA-1, and a P-521 issuer.
  EXPECT_EQ(secure::smime::check_cert_chain(der("sha1"), {}, std::span(&own, 1), now, nullptr, {}),
            ChainCheck::weak_algorithm);
  own.chain = {der("inter521")};
  EXPECT_EQ(secure::smime::check_cert_chain(der("under521"), {}, std::span(&own, 1), now, nullptr, {}),
            ChainCheck::weak_algorithm);
  // The same leaf again, now with its P-521 issuer as an intermediate below a given root: the
  // outcome must not depend on whether that issuer is the anchor.
  const std::vector<Bytes> root = {der("croot")};
  const std::vector<Bytes> intermediates = {der("inter521")};
  EXPECT_EQ(secure::smime::check_cert_chain(der("under521"), intermediates, {}, now, nullptr, root),
            ChainCheck::weak_algorithm);
  // openssl accepts this pair, which shows that the chain itself holds and that weak_algorithm
  // comes from the choice of algorithms.
  EXPECT_NE(run("openssl verify -purpose smimesign -partial_chain -CAfile " + file("inter521.pem") + " " +
                file("under521.pem"))
                .find(": OK"),
            std::string::npos);
}

TEST_F(TrustTest, RevocationOutcomes) {
  const std::int64_t now = util::unix_now();
  secure::smime::OwnCert own;
  own.chain = {der("inter")};
  const std::span<const secure::smime::OwnCert> owns(&own, 1);
  const Bytes inter_crl = read_bytes(pki_dir / "inter.crl");
  const Bytes root_crl = read_bytes(pki_dir / "croot.crl");
  // With no readable list, whether the one given is garbage or none is given, the outcome is
  // other: trusted needs a list that could be read.
  EXPECT_EQ(secure::smime::check_chain_with_anchors(der("revoked"), {}, owns, {Bytes{1, 2, 3}}, now),
            secure::smime::Revocation::other);
  EXPECT_EQ(secure::smime::check_chain_with_anchors(der("revoked"), {}, owns, {}, now),
            secure::smime::Revocation::other);
  // An unreadable list ahead of a good one must not hide the revocation found in the second.
  EXPECT_EQ(secure::smime::check_chain_with_anchors(der("revoked"), {}, owns, {Bytes{1}, inter_crl}, now),
            secure::smime::Revocation::revoked);
  EXPECT_EQ(secure::smime::check_chain_with_anchors(der("smime"), {}, owns, {root_crl}, now),
            secure::smime::Revocation::trusted);
  // The list names this certificate, but without an own certificate there is no anchor, and the
  // missing chain decides the outcome.
  EXPECT_EQ(secure::smime::check_chain_with_anchors(der("revoked"), {}, {}, {inter_crl}, now),
            secure::smime::Revocation::other);
  EXPECT_TRUE(secure::smime::chain_trusted(der("smime"), {}, owns, now));
  EXPECT_FALSE(secure::smime::chain_trusted(der("smime"), {}, {}, now));
}

TEST(BuiltinRoots, BundleFollowsItsManifest) {
  std::ifstream manifest(std::string(QUELMAR_SOURCE_DIR) + "/src/secure/smime/roots-manifest.txt");
  std::vector<std::string> digests;
  std::size_t names = 0;
  for (std::string line; std::getline(manifest, line);) {
    ++names;
    // The digest is what follows the tab.
    const std::string digest = line.substr(line.find('\t') + 1);
    // A line marked "fehlt" counts as a name but has no root in the bundle, so it adds no digest.
    if (digest != "fehlt") digests.push_back(digest);
  }
  // A manifest that gains or loses a line needs this number changed. It also catches a file that
  // could not be opened, which would give 0.
  EXPECT_EQ(names, 88u);
  const std::vector<Bytes>& roots = secure::smime::builtin_roots();
  // Stops the test on a mismatch, since the loop indexes digests by the position of the root. The
  // bundle must therefore keep the manifest's order.
  ASSERT_EQ(roots.size(), digests.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const std::optional<secure::smime::CertInfo> info = secure::smime::cert_info(roots[i]);
    ASSERT_TRUE(info) << i;
    EXPECT_EQ(info->fingerprint, digests[i]) << i;
  }
  // Both calls return the same object, so the reference may be kept and the bundle is not built
  // anew.
  EXPECT_EQ(&secure::smime::builtin_roots(), &roots);
}

}  // namespace
