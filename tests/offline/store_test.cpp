/*
 * Exercises settings, opening, sealed values and raw statements against real database files, plus
 * the cache budget, which needs none. The fixture gives a test its own temporary directory and
 * opens one fixed file name in it, so opening twice within a test shows what persisted. Sealed
 * values travel in two forms, as base64 text in a setting and as a blob in a table row. In both,
 * data that cannot be opened is treated as absent instead of raising an error. The sealed tests
 * must point the session bus to nowhere before they first use the vault.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "offline/connection.hpp"
#include "offline/sealed.hpp"
#include "offline/store.hpp"
#include "util/base64.hpp"
#include "vault/vault.hpp"

namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quelmar-store-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns a null pointer on failure, since ASSERT_ cannot be used in a function with a result;
  // callers therefore have to check the store before using it.
  std::shared_ptr<offline::OfflineStore> open() {
    auto opened = offline::open_store((dir_ / "offline.db").string(), std::nullopt);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.failure());
    return opened.ok() ? opened.value() : nullptr;
  }

  fs::path dir_;
};

TEST_F(StoreTest, SettingsAreStoredReplacedAndDeleted) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(offline::current_account(*store), "");
  EXPECT_EQ(offline::get_setting(*store, "server"), std::nullopt);

  offline::put_setting(*store, "server", "https://mail.example.org/");
  offline::put_setting(*store, "server", "https://other.example.org:8443/");
  EXPECT_EQ(offline::get_setting(*store, "server"), "https://other.example.org:8443/");
  // The value must be bound, not spliced into the statement. Reading it back shows both that the
  // text is unchanged and that the table still exists.
  offline::put_setting(*store, "background", "'; drop table settings; --");
  EXPECT_EQ(offline::get_setting(*store, "background"), "'; drop table settings; --");

  offline::delete_setting(*store, "server");
  EXPECT_EQ(offline::get_setting(*store, "server"), std::nullopt);
  EXPECT_TRUE(offline::get_setting(*store, "background").has_value());
}

TEST_F(StoreTest, DeletingAFamilyRemovesExactlyTheNameAndItsServerVariants) {
  auto store = open();
  ASSERT_TRUE(store);
  // The flag says whether the key must go. The rule is the exact name, or the name followed by a
  // colon and anything, even nothing. A plain LIKE would go wrong twice: its "_" also matches the
  // X in deviceXkey, and it ignores case, so DEVICE_KEY would go as well.
  const std::vector<std::pair<std::string, bool>> keys = {
      {"device_key", true},
      {"device_key:https://a.example/", true},
      {"device_key:", true},
      {"device_key:https://b.example:8443/", true},
      {"device_bound", false},
      {"device_bound:https://a.example/", false},
      {"deviceXkey:https://a/", false},
      {"DEVICE_KEY:https://a/", false},
      {"device_keys", false},
      {"xdevice_key:https://a/", false},
  };
  // All keys are stored before the one deletion, so the second loop sees its effect on the full
  // set.
  for (const auto& [key, removed] : keys) offline::put_setting(*store, key, "1");
  offline::delete_setting_family(*store, "device_key");
  for (const auto& [key, removed] : keys) {
    EXPECT_EQ(offline::get_setting(*store, key).has_value(), !removed) << key;
  }
}

TEST_F(StoreTest, TheStoredActiveAccountIsTheCurrentAccountAfterOpening) {
  {
    // The inner scope lets go of the first store, so the account below can only come from the file
    // and not from an object still in memory.
    auto store = open();
    ASSERT_TRUE(store);
    offline::put_setting(*store, "active_account", "0123456789abcdef");
  }
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(offline::current_account(*again), "0123456789abcdef");
}

TEST_F(StoreTest, OpeningFailsWithTheStoreTextWhenNoDatabaseCanBeUsed) {
  // SQLite creates a missing file but not a missing folder. Only the prefix is compared, which
  // leaves the rest of the message open.
  auto missing_folder = offline::open_store((dir_ / "fehlt" / "offline.db").string(), std::nullopt);
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.failure().rfind("Speicher: ", 0), 0u) << missing_folder.failure();

  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // opening. The content matters: SQLite would accept an empty file as a new database.
  std::ofstream(dir_ / "kaputt.db") << std::string(4096, 'x');
  auto not_a_database = offline::open_store((dir_ / "kaputt.db").string(), std::nullopt);
  ASSERT_FALSE(not_a_database.ok());
  EXPECT_EQ(not_a_database.failure(), "Speicher: file is not a database");
}

TEST(CacheBudget, FollowsThePolicyWithAFloorOfFiftyMebibytes) {
  // Policies count mebibytes: 51 gives 51 * 1,048,576 = 53,477,376, while 0 and 50 both end at the
  // floor of 52,428,800. No policy means 512 MiB. The last case overflows 32 bits unless the value
  // is widened before it is multiplied.
  const std::vector<std::pair<std::optional<std::uint32_t>, std::uint64_t>> cases = {
      {std::nullopt, 536'870'912},
      {0u, 52'428'800},
      {50u, 52'428'800},
      {51u, 53'477'376},
      {4'294'967'295u, 4'294'967'295ull * 1'048'576},
  };
  for (const auto& [policy, budget] : cases) EXPECT_EQ(offline::cache_budget_for(policy), budget);
}

// Sealed values need the vault key; without a reachable session bus the
// process runs with a key of its own.
class SealedStoreTest : public StoreTest {
 protected:
  // The order matters here: the address has to be in place before the base set-up and before
  // anything asks for the vault key.
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelmar-no-bus", 1);
    StoreTest::SetUp();
  }
};

offline::Bytes bytes_of(std::string_view text) { return offline::Bytes(text.begin(), text.end()); }

TEST_F(SealedStoreTest, SealedSettingsOpenOnlyWhenTheyAreIntactUnderTheVaultKey) {
  auto store = open();
  ASSERT_TRUE(store);
  offline::put_sealed_setting(*store, "device_key:https://a.example/", bytes_of("P-256 Schluessel"));
  const auto stored = offline::get_setting(*store, "device_key:https://a.example/");
  ASSERT_TRUE(stored.has_value());
  // The text has 16 bytes and sealing adds 28, so 44 are stored. As base64 that is 60 characters,
  // the last one a single "=".
  EXPECT_EQ(util::decode_base64(*stored)->size(), 16u + 28u);  // standard base64 of a sealed value
  EXPECT_EQ(offline::get_sealed_setting(*store, "device_key:https://a.example/"), bytes_of("P-256 Schluessel"));

  vault::Key other{};
  other[0] = 1;
  // Correct base64 around a correctly sealed value, so the key is its only fault.
  offline::put_setting(*store, "foreign", util::encode_base64(vault::seal_with(other, bytes_of("x"))));
  offline::put_setting(*store, "not_base64", "kein base64!");
  // Cuts off the one "=". This depends on the length of the text above: if the sealed size were
  // divisible by 3 there would be no padding, find would return npos and the whole, valid value
  // would be stored.
  offline::put_setting(*store, "unpadded", stored->substr(0, stored->find('=')));
  for (const char* key : {"missing", "foreign", "not_base64", "unpadded"}) {
    EXPECT_EQ(offline::get_sealed_setting(*store, key), std::nullopt) << key;
  }
}

TEST_F(SealedStoreTest, SealedRowsThatDoNotOpenAreSkipped) {
  auto store = open();
  ASSERT_TRUE(store);
  const offline::Bytes first = vault::seal(bytes_of("erste"));
  const offline::Bytes third = vault::seal(bytes_of("dritte"));
  offline::Bytes damaged = vault::seal(bytes_of("zweite"));
  // One flipped bit is enough to make opening fail, though length and shape stay right.
  damaged.back() ^= 1;
  offline::locked_connection(*store).with([&](offline::Connection& connection) {
    // The value column has no type, so null, text and number are stored as they are. The ids rise
    // with the inserts, which gives the query below its order.
    ASSERT_TRUE(offline::execute(connection, "create table rows(id integer primary key, v)"));
    ASSERT_TRUE(
        offline::execute(connection, "insert into rows(v) values (?1)", {std::span<const std::uint8_t>(first)}));
    ASSERT_TRUE(
        offline::execute(connection, "insert into rows(v) values (?1)", {std::span<const std::uint8_t>(damaged)}));
    ASSERT_TRUE(offline::execute(connection, "insert into rows(v) values (null), ('text'), (42)"));
    ASSERT_TRUE(
        offline::execute(connection, "insert into rows(v) values (?1)", {std::span<const std::uint8_t>(third)}));

    auto statement = offline::Statement::prepare(connection, "select v from rows order by id");
    ASSERT_TRUE(statement.has_value());
    // Takes over the statement, which belongs to the connection and so has to be used up inside
    // this locked block.
    offline::SealedRows rows{std::move(*statement)};
    EXPECT_EQ(offline::next_unsealed_row(rows), bytes_of("erste"));
    // A single call steps over rows 2 to 5, the damaged one and the three that are no blobs, and
    // returns row 6. An empty result therefore means the end of the rows, never a bad row.
    EXPECT_EQ(offline::next_unsealed_row(rows), bytes_of("dritte"));
    EXPECT_EQ(offline::next_unsealed_row(rows), std::nullopt);
  });
}

TEST_F(StoreTest, StatementsWithTheWrongNumberOfValuesFail) {
  auto store = open();
  ASSERT_TRUE(store);
  offline::locked_connection(*store).with([](offline::Connection& connection) {
    // SQLite itself treats an unbound parameter as null, so too few values would go unnoticed
    // unless execute compares the counts.
    EXPECT_FALSE(offline::execute(connection, "insert into settings(key,value) values(?1,?2)", {"nur eins"}));
    EXPECT_FALSE(offline::execute(connection, "delete from settings where key=?1", {"a", "b"}));
  });
}

}  // namespace
