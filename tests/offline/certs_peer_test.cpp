// The certificate and OpenPGP key rows on a real database file; the sqlite3
// CLI shows what lies on disk.
#include <gtest/gtest.h>

#include "tests/support/command.hpp"
#include "tests/support/store_fixture.hpp"

#include <string>
#include <vector>

#include "offline/accounts.hpp"
#include "offline/certs.hpp"

namespace {

using offline::Bytes;

// A view into the given text without a copy; the text must live until the call that reads it has
// returned.
std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies the rows into strings in the order given, so that one comparison checks both content and
// order.
std::vector<std::string> texts(const std::vector<Bytes>& rows) {
  std::vector<std::string> out;
  for (const Bytes& row : rows) out.emplace_back(row.begin(), row.end());
  return out;
}

using Texts = std::vector<std::string>;

class CertRowsTest : public test_support::StoreTest {
 protected:
  // The command-line program opens the file in a process of its own while the store is still open,
  // so it sees only what has been committed.
  std::string cli(const std::string& statement) {
    return test_support::sqlite_cli((dir_ / "offline.db").string(), statement);
  }
};

TEST_F(CertRowsTest, OwnCertificatesComeInFingerprintOrderAndReplaceRows) {
  offline::put_own_cert(*store_, "bb", "b@example.org", span_of("own-b"));
  offline::put_own_cert(*store_, "aa", std::nullopt, span_of("own-a"));
  offline::put_own_cert(*store_, "bb", "B2@example.org", span_of("own-b2"));
  // "bb" was stored first and yet comes last, so the order is that of the fingerprints. The second
  // store of "bb" replaced its content and its address instead of adding a row.
  EXPECT_EQ(texts(offline::own_cert_rows(*store_)), (Texts{"own-a", "own-b2"}));
  // quote() shows a missing address as NULL, which plain output could not tell from an empty text.
  // The address keeps the case in which it was given.
  EXPECT_EQ(cli("select fingerprint, quote(email) from certs order by fingerprint"), "aa|NULL\nbb|'B2@example.org'");
}

TEST_F(CertRowsTest, AnOwnFingerprintNeverBecomesAPeers) {
  offline::put_peer_cert(*store_, "acct-a", "ff", "peer@example.org", span_of("peer-der"));
  // Importing the same certificate as own keeps the peer row ...
  offline::put_own_cert(*store_, "ff", "peer@example.org", span_of("own-json"));
  EXPECT_EQ(cli("select account, fingerprint from peer_certs"), "acct-a|ff");
  // ... and from now on it is never stored as someone else's.
  offline::put_peer_cert(*store_, "acct-b", "ff", "peer@example.org", span_of("peer-der"));
  EXPECT_EQ(cli("select count(*) from peer_certs where account='acct-b'"), "0");
  // An empty account stores nothing.
  offline::put_peer_cert(*store_, "", "ee", "x@example.org", span_of("der"));
  EXPECT_EQ(cli("select count(*) from peer_certs"), "1");
}

TEST_F(CertRowsTest, ConfirmedSurvivesUpdates) {
  // The rows go in as 02 before 01, so the result below shows the order of the fingerprints and
  // not that of insertion.
  offline::put_peer_cert(*store_, "acct", "02", "b@example.org", span_of("der-2"));
  offline::put_peer_cert(*store_, "acct", "01", "a@example.org", span_of("der-1"));
  offline::put_peer_cert(*store_, "other", "03", "c@example.org", span_of("der-3"));
  offline::confirm_peer_cert(*store_, "acct", "02");
  offline::confirm_peer_cert(*store_, "acct", "01");
  offline::confirm_peer_cert(*store_, "acct", "03");  // another account's row: untouched
  // Storing a known peer certificate again renews its address and content but must leave the
  // confirmation alone; replacing the whole row would silently reset it to unconfirmed.
  offline::put_peer_cert(*store_, "acct", "02", "new@example.org", span_of("der-2b"));
  EXPECT_EQ(texts(offline::confirmed_peer_certs(*store_, "acct")), (Texts{"der-1", "der-2b"}));
  EXPECT_TRUE(offline::confirmed_peer_certs(*store_, "other").empty());
  EXPECT_EQ(cli("select email, confirmed from peer_certs where fingerprint='02'"), "new@example.org|1");
}

TEST_F(CertRowsTest, CertsForEmailFoldsAsciiOnlyOwnRowsFirst) {
  // The lookup takes no account and uses the current one for peer rows, so the row of "other" with
  // the same address is not found.
  offline::rekey_store(*store_, "acct");
  offline::put_peer_cert(*store_, "acct", "01", "anna@example.org", span_of("peer-anna"));
  offline::put_peer_cert(*store_, "other", "02", "anna@example.org", span_of("other-anna"));
  offline::put_own_cert(*store_, "ff", "Anna@Example.org", span_of("own-anna"));
  offline::put_own_cert(*store_, "fe", "\xc3\xa4rger@example.org", span_of("own-aerger"));
  // The own row comes first although its fingerprint "ff" sorts after the peer's "01", so the kind
  // of row decides before the fingerprint. Case is folded on both sides, in the stored address and
  // in the one searched for.
  EXPECT_EQ(texts(offline::certs_for_email(*store_, "ANNA@example.org")), (Texts{"own-anna", "peer-anna"}));
  // SQLite's lower() folds A to Z only: "Ä" does not find "ä".
  EXPECT_TRUE(offline::certs_for_email(*store_, "\xc3\x84rger@example.org").empty());
  // The two bytes of the umlaut are the same here and only the ASCII letters after it differ in
  // case, so the row is found.
  EXPECT_EQ(texts(offline::certs_for_email(*store_, "\xc3\xa4RGER@example.org")), (Texts{"own-aerger"}));
}

TEST_F(CertRowsTest, DeletesReachEveryAccount) {
  offline::put_own_cert(*store_, "ff", std::nullopt, span_of("own"));
  offline::put_peer_cert(*store_, "a", "ee", std::nullopt, span_of("der"));
  offline::put_peer_cert(*store_, "b", "ee", std::nullopt, span_of("der"));
  // Deletion takes no account: the rows of "a" and "b" both go, while the own certificate has
  // another fingerprint and stays. The same call with "ff" then removes the own one.
  offline::delete_cert(*store_, "ee");
  EXPECT_EQ(cli("select count(*) from peer_certs"), "0");
  EXPECT_EQ(cli("select count(*) from certs"), "1");
  offline::delete_cert(*store_, "ff");
  EXPECT_EQ(cli("select count(*) from certs"), "0");

  // put_pgp_key stores a public key under the current account, so the account is switched between
  // the two stores to get two rows with the same fingerprint.
  offline::rekey_store(*store_, "a");
  offline::put_pgp_key(*store_, "11", std::nullopt, false, span_of("pub-a"));
  offline::rekey_store(*store_, "b");
  offline::put_pgp_key(*store_, "11", std::nullopt, false, span_of("pub-b"));
  offline::put_pgp_key(*store_, "22", std::nullopt, true, span_of("sec"));
  // The current account is "b", yet the row of "a" has to go as well. The secret key lies in a
  // table of its own and stays, since its fingerprint differs.
  offline::delete_pgp_key(*store_, "11");
  EXPECT_EQ(cli("select count(*) from peer_pgp"), "0");
  EXPECT_EQ(cli("select fingerprint from pgp_keys"), "22");
}

TEST_F(CertRowsTest, PgpKeysOwnFirstPeersOfTheCurrentAccount) {
  // No current account: a public key is not stored, a secret key is.
  offline::put_pgp_key(*store_, "10", std::nullopt, false, span_of("pub-nobody"));
  offline::put_pgp_key(*store_, "20", "me@example.org", true, span_of("sec-1"));
  EXPECT_EQ(cli("select count(*) from peer_pgp"), "0");

  offline::rekey_store(*store_, "acct");
  offline::put_pgp_key(*store_, "30", "bob@example.org", false, span_of("pub-bob"));
  // The public part of an own key is not stored as a peer's.
  offline::put_pgp_key(*store_, "20", "me@example.org", false, span_of("pub-me"));
  // The same fingerprint under the same account replaces the row, so the list below holds the new
  // key once.
  offline::put_pgp_key(*store_, "30", "bob@example.org", false, span_of("pub-bob-2"));
  EXPECT_EQ(texts(offline::pgp_key_rows(*store_)), (Texts{"sec-1", "pub-bob-2"}));
  EXPECT_EQ(cli("select account, fingerprint, email from peer_pgp"), "acct|30|bob@example.org");

  offline::rekey_store(*store_, "other");
  // Secret keys belong to no account and remain after the switch, while the peer's key is seen
  // only under the account that stored it.
  EXPECT_EQ(texts(offline::pgp_key_rows(*store_)), (Texts{"sec-1"}));
}

TEST_F(CertRowsTest, NothingLiesOnDiskInTheClear) {
  offline::rekey_store(*store_, "acct");
  const std::string secret = "SECRETKEYMATERIAL-and-password-hunter2";
  offline::put_own_cert(*store_, "ff", "a@example.org", span_of(secret));
  offline::put_peer_cert(*store_, "acct", "ee", "b@example.org", span_of(secret));
  offline::put_pgp_key(*store_, "11", "a@example.org", true, span_of(secret));
  offline::put_pgp_key(*store_, "12", "b@example.org", false, span_of(secret));
  const std::string dump = cli(".dump");
  // Addresses are stored in the clear. Finding one also proves that the dump has content, without
  // which the two searches below would succeed on an empty text.
  EXPECT_NE(dump.find("a@example.org"), std::string::npos);
  EXPECT_EQ(dump.find("SECRETKEY"), std::string::npos);
  EXPECT_EQ(dump.find("hunter2"), std::string::npos);
  // The dump writes blobs as hex digits, where a search for plain letters finds nothing. The
  // sealed columns are therefore also searched for the hex form of the secret's first letters.
  const std::string hex_dump = cli("select hex(sealed) from certs union all select hex(sealed) from pgp_keys");
  EXPECT_EQ(hex_dump.find("534543524554"), std::string::npos);  // "SECRET"
}

}  // namespace
