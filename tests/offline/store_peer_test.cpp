// The store against the sqlite3 command-line program: the CLI builds an old
// database and reads back what the store made of it.

#include <gtest/gtest.h>

#include "tests/support/command.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "offline/store.hpp"

namespace {

namespace fs = std::filesystem;

// Runs outside the test process, so it sees what has reached the database files and nothing the
// store merely holds in memory. A statement without result rows gives an empty string.
std::string sql(const fs::path& db, const std::string& statement) {
  return test_support::sqlite_cli(db.string(), statement);
}

// Lists the names in table order, which matters to inserts that name no columns. The table name is
// spliced into the statement, so pass literals only; an unknown table yields an empty string.
std::string columns(const fs::path& db, const std::string& table) {
  return sql(db, "select group_concat(name, ',') from pragma_table_info('" + table + "')");
}

class StorePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quelmar-store-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Only the path is set here. The file is created later, either by open_store or by the
    // command-line program loading an old schema.
    db_ = dir_ / "offline.db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The account comes back through a pointer because ASSERT_ macros need a function returning
  // void. The store is let go on return, before the command-line program looks at the file. A
  // failed ASSERT_ leaves this helper only, not the calling test.
  void open_and_close(std::string* account = nullptr) {
    auto opened = offline::open_store(db_.string(), std::nullopt);
    ASSERT_TRUE(opened.ok()) << opened.failure();
    if (account) *account = offline::current_account(*opened.value());
  }

  fs::path dir_;
  fs::path db_;
};

TEST_F(StorePeerTest, ANewFileGetsTheWholeSchemaInWalMode) {
  // Starts as something other than the expected empty string, so the check below proves that a
  // value was really written.
  std::string account = "?";
  open_and_close(&account);
  EXPECT_EQ(account, "");
  // WAL mode is recorded in the database file, which is why another process can still see it after
  // the store has closed.
  EXPECT_EQ(sql(db_, "pragma journal_mode"), "wal");
  // SQLite's internal tables are filtered out, and the inner query fixes the order, which
  // group_concat alone does not promise.
  EXPECT_EQ(sql(db_,
                "select group_concat(name, ',') from (select name from sqlite_master where type='table' "
                "and name not like 'sqlite_%' order by name)"),
            "blobs,cache,certs,ext_accounts,idmap,known_accounts,outbox,peer_certs,peer_pgp,pgp_keys,settings");
  EXPECT_EQ(sql(db_, "select tbl_name from sqlite_master where type='index' and name='cache_at'"), "cache");
  EXPECT_EQ(columns(db_, "cache"), "key,value,size,at");
  EXPECT_EQ(columns(db_, "outbox"), "id,path,body,summary,created,error,account");
  EXPECT_EQ(columns(db_, "certs"), "fingerprint,email,own,sealed,confirmed");
  EXPECT_EQ(columns(db_, "ext_accounts"), "id,sealed,owner");
  EXPECT_EQ(columns(db_, "known_accounts"), "account,server,user,seen,out");
  EXPECT_EQ(columns(db_, "peer_certs"), "account,fingerprint,email,confirmed,sealed");
  EXPECT_EQ(columns(db_, "peer_pgp"), "account,fingerprint,email,sealed");
  EXPECT_EQ(sql(db_, "pragma integrity_check"), "ok");
}

TEST_F(StorePeerTest, AnOldDatabaseIsMigratedAndCleanedUpExactlyOnce) {
  // The redirection needs a shell, so the paths are quoted, and the time limit keeps a hanging
  // program from blocking the test run.
  const std::string load =
      "timeout 30 sqlite3 -batch '" + db_.string() + "' < '" + QUELMAR_SOURCE_DIR + "/tests/offline/old_schema.sql'";
  ASSERT_EQ(std::system(load.c_str()), 0);

  std::string account;
  // This first opening does all of the migration and clean-up that the checks below read back.
  open_and_close(&account);
  EXPECT_EQ(account, "0123456789abcdef");
  EXPECT_EQ(columns(db_, "outbox"), "id,path,body,summary,created,error,account");
  EXPECT_EQ(columns(db_, "certs"), "fingerprint,email,own,sealed,confirmed");
  EXPECT_EQ(columns(db_, "ext_accounts"), "id,sealed,owner");
  EXPECT_EQ(columns(db_, "known_accounts"), "account,server,user,seen,out");
  EXPECT_EQ(sql(db_, "select id || '=' || owner from ext_accounts"), "ext:1=");
  // The outbox row keeps its path and creation time and gets an empty account.
  EXPECT_EQ(sql(db_, "select path || ':' || account || ':' || created from outbox"), "/api/jmap::300");
  EXPECT_EQ(sql(db_, "select group_concat(fingerprint) from certs"), "own-cert");
  EXPECT_EQ(sql(db_, "select group_concat(fingerprint) from pgp_keys"), "own-key");
  EXPECT_EQ(sql(db_, "select group_concat(key) from cache"), "0123456789abcdef|req");
  EXPECT_EQ(sql(db_, "pragma journal_mode"), "wal");

  // Rows of the same shapes written later survive every further start.
  ASSERT_EQ(sql(db_,
                "insert into certs(fingerprint, email, own, sealed) values ('peer-2', 'x@example.org', 0, x'01');"
                "insert into pgp_keys values ('peer-key-2', 'x@example.org', 0, x'01');"
                "insert into cache values ('ohne-strich', x'01', 1, 500);"),
            "");
  // The second opening finds a migrated database. A clean-up that ran on each start would bring
  // both counts below to 0 and take "ohne-strich" out of the cache.
  open_and_close();
  EXPECT_EQ(sql(db_, "select count(*) from certs where own=0"), "1");
  EXPECT_EQ(sql(db_, "select count(*) from pgp_keys where secret=0"), "1");
  EXPECT_EQ(sql(db_, "select group_concat(key) from (select key from cache order by key)"),
            "0123456789abcdef|req,ohne-strich");
  EXPECT_EQ(sql(db_, "pragma integrity_check"), "ok");
}

}  // namespace
