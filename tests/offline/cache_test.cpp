// The response cache: framed sealed rows, its limits and its eviction, and
// the reading of damaged rows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <sqlite3.h>

#include "offline/cache.hpp"
#include "offline/connection.hpp"
#include "offline/store.hpp"
#include "tests/support/store_fixture.hpp"
#include "vault/vault.hpp"

namespace {

namespace fs = std::filesystem;
using offline::Bytes;
using offline::CachedAnswer;

// Row keys are this text, a bar and the request key, which lets the tests reach a row directly
// through SQL.
constexpr const char* account = "0123456789abcdef";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

CachedAnswer json_answer(std::string_view body) {
  return CachedAnswer{200, {{"content-type", "application/json"}}, bytes_of(body)};
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No reachable session bus: the process seals under a key of its own.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelmar-no-bus", 1);
    dir_ = test_support::make_temp_dir("quelmar-cache");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // The fixture lets go of the store first, so that the database is closed before its folder is
    // removed.
    store_.reset();
    fs::remove_all(dir_);
  }

  // The store with the default budget, or with a budget of its own (the
  // schema is made by open_store first).
  offline::OfflineStore& open(std::optional<std::uint64_t> budget = std::nullopt) {
    // Every call in one test uses the same file, so rows of an earlier call are still there. The
    // call also replaces store_, so a reference from an earlier call must not be used afterwards.
    const std::string path = (dir_ / "offline.db").string();
    auto opened = offline::open_store(path, std::nullopt);
    EXPECT_TRUE(opened.ok());
    store_ = opened.value();
    if (budget) {
      // The first store is dropped before the file is opened again, so that the store with its own
      // budget is the only one the fixture holds on this database.
      store_.reset();
      sqlite3* raw = nullptr;
      EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), SQLITE_OK);
      store_ = std::make_shared<offline::OfflineStore>(offline::Connection(raw), "", *budget);
    }
    return *store_;
  }

  void sql(const std::string& statement, std::initializer_list<offline::Value> values = {}) {
    // The assertion leaves only this helper, not the test that called it; the failure carries the
    // statement as its message.
    ASSERT_TRUE(offline::locked_connection(*store_).with([&](offline::Connection& connection) {
      return offline::execute(connection, statement, values);
    })) << statement;
  }

  // A query that fails or has no row gives -1, which differs from every count and sum the tests
  // expect.
  std::int64_t number(const std::string& query, std::initializer_list<offline::Value> values = {}) {
    return offline::locked_connection(*store_).with([&](offline::Connection& connection) -> std::int64_t {
      auto statement = offline::Statement::prepare(connection, query, values);
      if (!statement || statement->step() != SQLITE_ROW) return -1;
      return statement->column_int64(0);
    });
  }

  // Gives the value as it lies in the table, still sealed, so that a test can unseal it and
  // compare the frame byte by byte.
  std::optional<Bytes> stored_value(const std::string& key) {
    return offline::locked_connection(*store_).with([&](offline::Connection& connection) -> std::optional<Bytes> {
      auto statement =
          offline::Statement::prepare(connection, "select value from cache where key=?1", {std::string_view(key)});
      if (!statement || statement->step() != SQLITE_ROW) return std::nullopt;
      return statement->column_blob(0);
    });
  }

  // `count` rows of `size` bytes (zero bytes as their value), keys
  // "<account>|fill-<n>", stored at second first_at + n.
  void fill(std::int64_t count, std::int64_t size, std::int64_t first_at) {
    // The rows go in by plain SQL and not through cache_put, so no limit is applied while filling.
    // The numbering runs from 0 to count-1, and the size column is set to the true length of the
    // value, since the budget is reckoned from that column.
    sql("with recursive n(i) as (select 0 union all select i+1 from n where i+1<?1) "
        "insert into cache(key, value, size, at) select ?2 || '|fill-' || i, zeroblob(?3), ?3, ?4 + i from n",
        {count, std::string_view(account), size, first_at});
  }

  fs::path dir_;
  std::shared_ptr<offline::OfflineStore> store_;
};

TEST_F(CacheTest, AnAnswerIsStoredAsASealedFrameUnderItsAccountAndRequestKey) {
  auto& store = open();
  // The repeated header name and the zero byte in the body are deliberate: headers have to keep
  // their order and their duplicates, and the body must not be treated as text that ends at a
  // zero.
  const CachedAnswer answer{207,
                            {{"content-type", "application/json"}, {"etag", "\"v1\""}, {"content-type", "text/x"}},
                            Bytes{'{', 0x00, 0xff, '}'}};
  offline::cache_put(store, account, "req", answer);
  EXPECT_EQ(offline::cache_get(store, account, "req"), answer);

  const std::string head =
      R"({"headers":[["content-type","application/json"],["etag","\"v1\""],["content-type","text/x"]],"status":207})";
  // The frame is a four-byte length of the head, high byte first, then the head and the body. Only
  // the lowest byte is filled in here, which holds as long as the head is shorter than 256 bytes;
  // it has 106.
  Bytes frame{0, 0, 0, static_cast<std::uint8_t>(head.size())};
  frame.insert(frame.end(), head.begin(), head.end());
  frame.insert(frame.end(), answer.body.begin(), answer.body.end());
  const auto sealed = stored_value(std::string(account) + "|req");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(vault::unseal(*sealed), frame);
  // The size column counts the sealed bytes, not the body: 4 + 106 + 4 make a frame of 114 bytes,
  // and sealing adds 28, so 142 is recorded.
  EXPECT_EQ(number("select size from cache"), static_cast<std::int64_t>(frame.size() + 28));
  EXPECT_GT(number("select at from cache"), 1'700'000'000);

  // The same request key under another account is a row of its own; a second
  // store of a key replaces its row.
  offline::cache_put(store, "fedcba9876543210", "req", json_answer("andere"));
  offline::cache_put(store, account, "req", json_answer("neu"));
  EXPECT_EQ(number("select count(*) from cache"), 2);
  EXPECT_EQ(offline::cache_get(store, account, "req"), json_answer("neu"));
  EXPECT_EQ(offline::cache_get(store, "fedcba9876543210", "req"), json_answer("andere"));
  EXPECT_EQ(offline::cache_get(store, account, "fehlt"), std::nullopt);

  // Without an account nothing is stored or found.
  offline::cache_put(store, "", "req", json_answer("x"));
  EXPECT_EQ(number("select count(*) from cache"), 2);
  EXPECT_EQ(offline::cache_get(store, "", "req"), std::nullopt);
  // A valid sealed row under the key that an empty account would produce shows that cache_get
  // itself refuses the empty account, rather than merely finding no row.
  sql("insert into cache(key, value, size, at) values('|req', ?1, 1, 1)",
      {std::span<const std::uint8_t>(vault::seal(offline::frame_answer(json_answer("x"))))});
  EXPECT_EQ(offline::cache_get(store, "", "req"), std::nullopt);
}

TEST_F(CacheTest, BodiesUpToSixteenMebibytesAreStored) {
  auto& store = open();
  CachedAnswer answer = json_answer("");
  // The limit is inclusive and applies to the body alone: exactly 16 * 1024 * 1024 bytes are
  // stored although head and sealing make the row larger, and one byte more is not.
  answer.body.assign(offline::max_cached_body, 'a');
  offline::cache_put(store, account, "grenze", answer);
  answer.body.push_back('a');
  offline::cache_put(store, account, "zu-gross", answer);
  const auto stored = offline::cache_get(store, account, "grenze");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->body.size(), 16'777'216u);
  EXPECT_EQ(offline::cache_get(store, account, "zu-gross"), std::nullopt);
  EXPECT_EQ(number("select count(*) from cache"), 1);
}

TEST_F(CacheTest, TheTwentyThousandNewestRowsAreKept) {
  auto& store = open();
  // Three rows share the oldest second, the others are one second apart.
  fill(20'000, 1, 1000);
  // These three become the oldest rows by far. The new answer is row 20,001, so exactly one row
  // has to go, and it must be one of these; which of the three is left open, as they share the
  // same second.
  sql("update cache set at=5 where key in (?1, ?2, ?3)",
      {std::string(account) + "|fill-0", std::string(account) + "|fill-1", std::string(account) + "|fill-2"});
  offline::cache_put(store, account, "neu", json_answer("{}"));
  EXPECT_EQ(number("select count(*) from cache"), 20'000);
  EXPECT_EQ(number("select count(*) from cache where at=5"), 2);
  EXPECT_TRUE(offline::cache_get(store, account, "neu").has_value());

  // Replacing a row does not count twice.
  offline::cache_put(store, account, "neu", json_answer("[]"));
  // The key already exists, so the total stays at 20,000 and no further old row is removed.
  EXPECT_EQ(number("select count(*) from cache"), 20'000);
  EXPECT_EQ(number("select count(*) from cache where at=5"), 2);
}

TEST_F(CacheTest, OneStoreOverTheBudgetRemovesTheFiveHundredOldestRowsOnce) {
  struct Case {
    const char* name;
    std::int64_t rows;
    std::int64_t row_size;
    std::int64_t rows_after;  // the new row included
    bool over_budget_after;
  };
  // A budget of 50 MiB and 60 MB of rows: 500 rows of 100 kB bring the sum
  // under the budget, 500 rows of 10 kB do not.
  const Case cases[] = {
      {"rows of 100 kB", 600, 100'000, 101, false},
      {"rows of 10 kB", 6'000, 10'000, 5'501, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& store = open(52'428'800);
    // The second case opens the same file again and would otherwise start with the rows left by
    // the first.
    sql("delete from cache");
    fill(c.rows, c.row_size, 1000);
    offline::cache_put(store, account, "neu", json_answer("{}"));
    // Both cases start with 60,000,000 bytes against 52,428,800. Without the 500 oldest rows, 100
    // rows of 100 kB are left, well under the budget, or 5,500 rows of 10 kB, which are still
    // 55,000,000 bytes. The second case shows that one store removes one batch and does not repeat
    // until the sum fits.
    EXPECT_EQ(number("select count(*) from cache"), c.rows_after);
    // The filled rows were stored at seconds 1000 and up, so the 500 oldest are 1000 to 1499 and
    // the oldest one left is 1500.
    EXPECT_EQ(number("select min(at) from cache where key like '%|fill-%'"), 1500);
    EXPECT_EQ(number("select sum(size) from cache") > 52'428'800, c.over_budget_after);
    EXPECT_TRUE(offline::cache_get(store, account, "neu").has_value());
  }
}

TEST_F(CacheTest, ACacheExactlyAtItsBudgetKeepsEveryRow) {
  const CachedAnswer answer = json_answer("{}");
  // This is the size that cache_put will record for the answer, so that the filler row can be cut
  // to bring the sum to exactly 10,000.
  const auto new_size = static_cast<std::int64_t>(offline::frame_answer(answer).size() + vault::sealed_overhead);
  auto& store = open(10'000);
  fill(1, 10'000 - new_size, 1000);
  offline::cache_put(store, account, "neu", answer);
  EXPECT_EQ(number("select count(*) from cache"), 2);
  EXPECT_EQ(number("select sum(size) from cache"), 10'000);

  // One byte more and both rows go (fewer than 500 rows in all).
  offline::cache_put(store, account, "neu", json_answer("{ }"));
  EXPECT_EQ(number("select count(*) from cache"), 0);
}

TEST_F(CacheTest, DamagedRowsGiveNoAnswerAndStay) {
  auto& store = open();
  // Builds a frame with a correct head length, high byte first. The cases that need a wrong length
  // write their bytes by hand.
  const auto frame = [](std::string_view head, std::string_view body = "") {
    Bytes out{static_cast<std::uint8_t>(head.size() >> 24), static_cast<std::uint8_t>(head.size() >> 16),
              static_cast<std::uint8_t>(head.size() >> 8), static_cast<std::uint8_t>(head.size())};
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes plain;
    std::optional<CachedAnswer> expected;
  };
  // Of a header entry the first two elements count if both are texts, so ["a","b","c"] still gives
  // "a" and "b", while ["a"] and ["a",1] are skipped. A status of 65736 is 65536 + 200 and reads
  // as 200. In the case of the long head the length says 9 but only two bytes follow.
  const Case cases[] = {
      {"header pairs that are no two texts are skipped",
       frame(R"({"headers":[["a"],["a",1],["a","b","c"],"x",["x","y"]],"status":200})", "body"),
       CachedAnswer{200, {{"a", "b"}, {"x", "y"}}, bytes_of("body")}},
      {"empty body", frame(R"({"headers":[],"status":204})"), CachedAnswer{204, {}, {}}},
      {"status keeps its low 16 bits", frame(R"({"headers":[],"status":65736})"), CachedAnswer{200, {}, {}}},
      {"members in another order, white space", frame(R"( { "status" : 404 , "headers" : [ ] } )"),
       CachedAnswer{404, {}, {}}},
      {"status 200.0", frame(R"({"headers":[],"status":200.0})"), std::nullopt},
      {"negative status", frame(R"({"headers":[],"status":-1})"), std::nullopt},
      {"status as text", frame(R"({"headers":[],"status":"200"})"), std::nullopt},
      {"no status", frame(R"({"headers":[]})"), std::nullopt},
      {"headers as object", frame(R"({"headers":{},"status":200})"), std::nullopt},
      {"head is an array", frame(R"([200])"), std::nullopt},
      {"head is no JSON", frame(R"({"headers":[],"status":200)"), std::nullopt},
      {"head longer than the frame", Bytes{0, 0, 0, 9, '{', '}'}, std::nullopt},
      {"frame shorter than 4 bytes", Bytes{0, 0, 0}, std::nullopt},
      {"empty frame", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each frame is sealed properly, so a missing answer comes from reading the frame and not from
    // a failed unsealing.
    sql("insert or replace into cache(key, value, size, at) values(?1, ?2, 1, 1)",
        {std::string(account) + "|" + c.name, std::span<const std::uint8_t>(vault::seal(c.plain))});
    EXPECT_EQ(offline::cache_get(store, account, c.name), c.expected);
  }

  // A value sealed under another key, one that is no sealed value at all,
  // and a text column.
  vault::Key other{};
  other[0] = 7;
  // The value is well formed but sealed under a key made here, so unsealing it with the key of the
  // process must fail.
  const Bytes foreign = vault::seal_with(other, offline::frame_answer(json_answer("{}")));
  sql("insert into cache(key, value, size, at) values(?1, ?2, 1, 1)",
      {std::string(account) + "|fremd", std::span<const std::uint8_t>(foreign)});
  // Two bytes are fewer than the 28 that sealing alone adds, so the length has to be checked
  // before the value is taken apart.
  sql("insert into cache(key, value, size, at) values(?1, x'0102', 1, 1)", {std::string(account) + "|kurz"});
  sql("insert into cache(key, value, size, at) values(?1, 'text', 1, 1)", {std::string(account) + "|text"});
  for (const char* key : {"fremd", "kurz", "text"}) EXPECT_EQ(offline::cache_get(store, account, key), std::nullopt);
  // Reading a damaged row does not delete it: the 14 cases and the three rows above are all still
  // there.
  EXPECT_EQ(number("select count(*) from cache"), static_cast<std::int64_t>(std::size(cases)) + 3);
}

}  // namespace
