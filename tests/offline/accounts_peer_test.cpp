// Accounts and their local data on a real database file: account keys
// against sha256sum, re-keying, removal, wipe, and the sqlite3 CLI's view of
// the file.
#include <gtest/gtest.h>

#include "tests/support/command.hpp"
#include "tests/support/store_fixture.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "offline/accounts.hpp"
#include "offline/connection.hpp"
#include "offline/sealed.hpp"
#include "vault/vault.hpp"

namespace {

namespace fs = std::filesystem;

// Hands back the command's output alone, without its exit status, so a command that fails shows up
// as text that differs from the expected one. The final line feed stays, which is why the
// expectations end in "\n".
std::string run(const std::string& command) { return test_support::run_command(command).out; }

// Queries and user names hold spaces, quotes and "|", which the shell would otherwise interpret.
std::string shell_quoted(const std::string& text) { return test_support::shell_quote(text); }

// Tests write through the store's own connection with sql() and mostly read back with cli(), a
// separate sqlite3 process. It sees only what has been committed to the file, so a change left in
// an open transaction would fail the check.
class AccountsTest : public test_support::StoreTest {
 protected:
  // Must name the file that the fixture's store has open, as cli() reads it and the re-keying test
  // opens it a second time.
  fs::path db() const { return dir_ / "offline.db"; }

  // The values are bound to ?1, ?2 and so on in their order. A failed statement is reported as a
  // fatal failure, but the assertion returns only from the lambda, so the test itself runs on.
  void sql(std::string_view statement, std::initializer_list<offline::Value> values = {}) {
    offline::locked_connection(*store_).with(
        [&](offline::Connection& c) { ASSERT_TRUE(offline::execute(c, statement, values)) << statement; });
  }
  // The rows of a query as "a|b" lines, through the sqlite3 CLI.
  std::string cli(const std::string& query) { return run("sqlite3 " + db().string() + " " + shell_quoted(query)); }

  // The body is sealed because removing an account has to open it to find the blobs it names. An
  // empty account makes the row unowned. The sealed bytes are bound as a view, so they are kept in
  // a local until the statement has run.
  void add_outbox(std::string_view account, std::string_view body) {
    const vault::Bytes sealed = vault::seal(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    sql("insert into outbox(path, body, summary, created, account) values('/api/jmap', ?1, x'00', 1, ?2)",
        {std::span<const std::uint8_t>(sealed), account});
  }
};

// Checks the key against an independent tool: it is the first 16 hex digits of the SHA-256 of the
// server, a line feed and the user.
TEST_F(AccountsTest, AccountKeysMatchSha256sum) {
  struct Case {
    std::string server;
    std::string user;
    std::string hashed;  // what goes into the digest after the line feed
  };
  const std::vector<Case> cases = {
      {"https://mail.example.org/", "anna@example.org", "anna@example.org"},
      {"https://mail.example.org", "  Anna@Example.ORG \t", "anna@example.org"},
      {"https://mail.example.org///", "ANNA@example.org", "anna@example.org"},
      {"https://Mail.example.org/", "anna@example.org", "anna@example.org"},
      {"https://mail.example.org:8443/", "\u2003J\u00dcRGEN.M\u00fcller\u00a0", "j\u00fcrgen.m\u00fcller"},
      {"https://[2001:db8::1]/", "\u0130lkay", "i\u0307lkay"},
      {"https://mail.example.org/", "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3",
       "\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03c5\u03c2"},
  };
  std::set<std::string> keys;
  for (const Case& c : cases) {
    std::string server = c.server;
    while (server.ends_with('/')) server.pop_back();
    // printf adds no line feed after the user, as echo would, because one more byte changes the
    // whole digest. cut ends its output with a line feed, hence the "\n" appended to the key
    // below.
    const std::string expected =
        run("printf '%s\\n%s' " + shell_quoted(server) + " " + shell_quoted(c.hashed) + " | sha256sum | cut -c1-16");
    EXPECT_EQ(offline::account_key(c.server, c.user) + "\n", expected) << c.server << " " << c.user;
    keys.insert(offline::account_key(c.server, c.user));
  }
  // Same server and user, written differently: one key; a server letter in
  // another case: another key.
  EXPECT_EQ(offline::account_key(cases[0].server, cases[0].user), offline::account_key(cases[1].server, cases[1].user));
  EXPECT_NE(offline::account_key(cases[0].server, cases[0].user), offline::account_key(cases[3].server, cases[3].user));
}

// An account that was signed out and is remembered again keeps its key and its row, and the row no
// longer counts as signed out.
TEST_F(AccountsTest, RememberingRenewsOneRow) {
  const std::string key = offline::remember_account(*store_, "https://a.example/", " Anna@A.example ");
  offline::remember_account(*store_, "https://b.example/", "bert@b.example");
  // Removing the data leaves the login known and marks it as signed out, which the next line
  // relies on.
  offline::remove_account_data(*store_, key);
  EXPECT_EQ(offline::signed_out_accounts(*store_), std::set<std::string>{key});
  sql("update known_accounts set seen=1 where account=?1", {std::string_view(key)});
  EXPECT_EQ(offline::remember_account(*store_, "https://a.example", "anna@a.example"), key);
  // One line of output proves there is one row. The server is stored without its slash, the user
  // trimmed and in lower case, and the final 0 says the account is signed in again.
  EXPECT_EQ(cli("select account, server, user, out from known_accounts where account='" + key + "'"),
            key + "|https://a.example|anna@a.example|0\n");
  EXPECT_TRUE(offline::signed_out_accounts(*store_).empty());
  EXPECT_EQ(offline::known_logins(*store_).size(), 2u);
  // Finds the row although server and user are written differently from the stored form. Unlike
  // remove_account_data it drops the login altogether, so only the second one is left.
  offline::delete_known_account(*store_, "https://a.example/", "ANNA@a.example");
  EXPECT_EQ(offline::known_logins(*store_),
            (std::vector<offline::KnownLogin>{{"https://b.example", "bert@b.example"}}));
}

// Data can be unowned (""), belong to device-only use ("geraet") or belong to an account. Signing
// in moves the first two to the account and leaves other accounts' rows alone.
TEST_F(AccountsTest, RekeyMovesUnownedAndDeviceOnlyData) {
  const std::string account = "0123456789abcdef";
  add_outbox("", "vor der Anmeldung");
  add_outbox("geraet", "im Geraetemodus");
  add_outbox("fedcba9876543210", "anderes Konto");
  sql("insert into ext_accounts(id, sealed, owner) values('ext:1', x'01', ''), ('ext:2', x'02', 'geraet')");
  // Cache keys begin with the account and a "|". The entry r2 exists on both sides, so moving it
  // runs into the account's own row; here the moved value 02 replaces ff.
  sql("insert into cache(key, value, size, at) values('geraet|r1', x'01', 1, 1), ('geraet|r2', x'02', 1, 1), (?1, "
      "x'ff', 1, 1)",
      {std::string_view("0123456789abcdef|r2")});
  // The fingerprint f2 exists on both sides as well, but peer certificates settle it the other way
  // round: the account's ff stays.
  sql("insert into peer_certs(account, fingerprint, sealed) values('geraet', 'f1', x'01'), ('geraet', 'f2', x'02'), "
      "(?1, 'f2', x'ff')",
      {std::string_view(account)});
  sql("insert into peer_pgp(account, fingerprint, sealed) values('geraet', 'p1', x'01')");

  // "geraet" and "" change the current account only.
  for (const std::string_view only : {std::string_view("geraet"), std::string_view("")}) {
    // The unowned outbox row must still be there after both rounds. If either value moved data,
    // the count would drop to 0 before the real account arrives.
    offline::rekey_store(*store_, only);
    EXPECT_EQ(offline::current_account(*store_), only);
    EXPECT_EQ(offline::get_setting(*store_, "active_account"), only);
    EXPECT_EQ(cli("select count(*) from outbox where account=''"), "1\n");
  }
  offline::rekey_store(*store_, account);
  EXPECT_EQ(offline::current_account(*store_), account);
  // Two rows for the account: the unowned one and the device-only one. The third still belongs to
  // its own account.
  EXPECT_EQ(cli("select account, count(*) from outbox group by account order by account"),
            account + "|2\nfedcba9876543210|1\n");
  EXPECT_EQ(cli("select id, owner from ext_accounts order by id"), "ext:1|" + account + "\next:2|" + account + "\n");
  EXPECT_EQ(cli("select key, hex(value) from cache order by key"), account + "|r1|01\n" + account + "|r2|02\n");
  // The account's own peer row wins; the device-only leftover goes.
  EXPECT_EQ(cli("select account, fingerprint, hex(sealed) from peer_certs order by fingerprint"),
            account + "|f1|01\n" + account + "|f2|FF\n");
  EXPECT_EQ(cli("select account from peer_pgp"), account + "\n");
  EXPECT_EQ(offline::outbox_counts(*store_),
            (std::map<std::string, std::int64_t>{{account, 2}, {"fedcba9876543210", 1}}));

  // A new store on the same file starts with the account.
  store_.reset();
  // The old store is gone before the file is opened again, so the account can only come from what
  // was saved in the file.
  store_ = offline::open_store(db().string(), std::nullopt).value();
  EXPECT_EQ(offline::current_account(*store_), account);
}

// Accounts a and b share a server and c has another, so the test can remove first by account, then
// by server, and see c untouched both times.
TEST_F(AccountsTest, RemovingAnAccountTakesItsBlobsAndKeepsTheIdMapWhileNeeded) {
  const std::string a = offline::remember_account(*store_, "https://a.example/", "anna");
  const std::string b = offline::remember_account(*store_, "https://a.example/", "bert");
  const std::string c = offline::remember_account(*store_, "https://c.example/", "carl");
  // Of these ten blobs, a's outbox names 7 and 9 and b's names 3. The others belong to no queued
  // request and have to survive both removals.
  for (int id = 1; id <= 10; ++id)
    sql("insert into blobs(id, kind, data) values(?1, 'upload', x'00')", {std::int64_t{id}});
  // The last two references must do no harm: "offline-blob-" has no number at all, and
  // 99999999999999999999 is too large for a 64-bit id.
  add_outbox(
      a, R"({"blobId":"offline-blob-7","x":["offline-blob-9","offline-blob-","offline-blob-99999999999999999999"]})");
  add_outbox(b, R"({"blobId":"offline-blob-3"})");
  sql("insert into outbox(path, body, summary, created, account) values('/api/jmap', x'00', x'00', 1, ?1)",
      {std::string_view(a)});  // a body that does not open: its blobs would stay
  sql("insert into idmap(queued, real) values('offline-1-x', 'M1')");
  sql("insert into cache(key, value, size, at) values(?1, x'01', 1, 1), (?2, x'01', 1, 1)",
      {std::string_view(a + "|r"), std::string_view(c + "|r")});
  sql("insert into ext_accounts(id, sealed, owner) values('ext:1', x'01', ?1)", {std::string_view(a)});

  offline::remove_account_data(*store_, "");  // unowned data is never removed this way
  // Two rows of a, one of them unreadable, and one of b.
  EXPECT_EQ(cli("select count(*) from outbox"), "3\n");

  offline::remove_account_data(*store_, a);
  // Blobs 7 and 9 are gone. The body that doesn't open neither stops the removal nor takes other
  // blobs with it.
  EXPECT_EQ(cli("select group_concat(id) from (select id from blobs order by id)"), "1,2,3,4,5,6,8,10\n");
  EXPECT_EQ(cli("select account from outbox"), b + "\n");
  EXPECT_EQ(cli("select key from cache"), c + "|r\n");
  EXPECT_EQ(cli("select count(*) from ext_accounts"), "0\n");
  // The id map isn't tied to an account, so it has to stay while b's request is still queued.
  EXPECT_EQ(cli("select count(*) from idmap"), "1\n");
  EXPECT_EQ(offline::signed_out_accounts(*store_), std::set<std::string>{a});

  // Removing by server reaches every account of that server, and empties
  // the id map with the last outbox row.
  offline::remove_known_account(*store_, "https://a.example//");
  EXPECT_EQ(cli("select count(*) from outbox"), "0\n");
  EXPECT_EQ(cli("select count(*) from idmap"), "0\n");
  // Now 3 is missing too, with the request of b that named it.
  EXPECT_EQ(cli("select group_concat(id) from (select id from blobs order by id)"), "1,2,4,5,6,8,10\n");
  EXPECT_EQ(offline::signed_out_accounts(*store_), (std::set<std::string>{a, b}));
  // Removal by server marks its logins as signed out but keeps them, so all three are still known.
  EXPECT_EQ(offline::known_logins(*store_).size(), 3u);
}

// Puts at least one row into each table that is to be wiped, since a count of 0 afterwards proves
// nothing for a table that was empty before.
TEST_F(AccountsTest, WipeEmptiesEveryTableAndTheFileHoldsNoSecretInClear) {
  const std::string secret = "Passwort-4711-geheim";
  const std::string key = offline::remember_account(*store_, "https://a.example/", "anna");
  // The secret enters the file in two ways, in a queued body and in a setting, and both go through
  // sealing first.
  add_outbox(key, R"({"password":")" + secret + R"("})");
  offline::put_sealed_setting(*store_, "device_key:https://a.example/",
                              std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
  sql("insert into blobs(kind, data) values('upload', x'00')");
  sql("insert into idmap(queued, real) values('q', 'r')");
  sql("insert into cache(key, value, size, at) values('k|r', x'01', 1, 1)");
  for (const char* table :
       {"ext_accounts(id, sealed)", "certs(fingerprint, own, sealed)", "pgp_keys(fingerprint, secret, sealed)"}) {
    const std::string name(table);
    // The number of values must fit the column list in the name: two for ext_accounts, three for
    // the other tables.
    const std::string values = name.starts_with("ext") ? "('e', x'01')" : "('f', 1, x'01')";
    sql("insert into " + name + " values " + values);
  }
  sql("insert into peer_certs(account, fingerprint, sealed) values('k', 'f', x'01')");
  sql("insert into peer_pgp(account, fingerprint, sealed) values('k', 'f', x'01')");

  const std::string dump = run("sqlite3 " + db().string() + " .dump");
  // Makes sure there is a dump at all; with empty output the search for the secret would succeed
  // without having looked at anything.
  ASSERT_NE(dump.find("CREATE TABLE"), std::string::npos);
  EXPECT_EQ(dump.find(secret), std::string::npos);
  std::string hex_secret;
  for (const char ch : secret) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // The cast keeps the index between 0 and 15 even where char is signed and the byte is above
    // 0x7F. For "P", 0x50, the two lines add "5" and "0".
    hex_secret += digits[static_cast<unsigned char>(ch) >> 4];
    hex_secret += digits[static_cast<unsigned char>(ch) & 0xF];
  }
  EXPECT_EQ(dump.find(hex_secret), std::string::npos);

  offline::wipe_local_data(*store_);
  for (const char* table :
       {"cache", "outbox", "blobs", "idmap", "ext_accounts", "certs", "pgp_keys", "peer_certs", "peer_pgp"}) {
    EXPECT_EQ(cli(std::string("select count(*) from ") + table), "0\n") << table;
  }
  // The login outlives the wipe and is only marked as signed out.
  EXPECT_EQ(cli("select out from known_accounts"), "1\n");
  EXPECT_TRUE(offline::get_setting(*store_, "device_key:https://a.example/"));  // settings are not local data
}

// A call returns the stored number and stores the one after it, so "41" gives 41 and leaves "42".
// A missing or unreadable value counts as 1.
TEST_F(AccountsTest, NextAccountNumber) {
  // Each case holds the stored text, the number returned and the text stored afterwards. The whole
  // text must be a number, so "1.5" and " 4" count as unreadable, and so does one beyond 64 bits.
  // The largest 64-bit number is still returned, and its successor wraps round to the lowest.
  const std::vector<std::tuple<std::optional<std::string>, std::int64_t, std::string>> cases = {
      {std::nullopt, 1, "2"},
      {"41", 41, "42"},
      {"x", 1, "2"},
      {"+7", 7, "8"},
      {"-3", -3, "-2"},
      {"1.5", 1, "2"},
      {" 4", 1, "2"},
      {"99999999999999999999", 1, "2"},
      {"9223372036854775807", INT64_MAX, "-9223372036854775808"},
      // One sign only, and digits right after it.
      {"+-5", 1, "2"},
      {"-+5", 1, "2"},
      {"--5", 1, "2"},
      {"++5", 1, "2"},
      {"- 5", 1, "2"},
      {"+", 1, "2"},
  };
  for (const auto& [stored, number, next] : cases) {
    if (stored) {
      offline::put_setting(*store_, "next_account", *stored);
    } else {
      // No value means the setting itself is absent, which isn't the same as an empty text. The
      // number left by the previous case has to go.
      offline::delete_setting(*store_, "next_account");
    }
    // This call also writes the next number, so it has to run once per case and before the stored
    // text is read below.
    EXPECT_EQ(offline::next_account_number(*store_), number) << stored.value_or("(none)");
    EXPECT_EQ(offline::get_setting(*store_, "next_account"), next) << stored.value_or("(none)");
  }
}

// References come back in the order of the text and end at the first character that isn't a digit,
// so "offline-blob-12x" gives "offline-blob-12". A prefix without digits is skipped, and the
// search must still find the one that follows directly, as in "offline-blob-offline-blob-3".
TEST(BlobRefs, DigitsRequired) {
  EXPECT_EQ(offline::blob_refs("offline-blob-7 offline-blob- offline-blob-12x offline-blob-offline-blob-3"),
            (std::vector<std::string>{"offline-blob-7", "offline-blob-12", "offline-blob-3"}));
}

}  // namespace
