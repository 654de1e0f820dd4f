// The response cache under many mixed writes, checked by the sqlite3
// command-line program: the summed sizes never exceed the budget and the
// database stays sound.

#include <gtest/gtest.h>

#include "tests/support/command.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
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

class CachePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelmar-no-bus", 1);
    dir_ = test_support::make_temp_dir("quelmar-cache-peer");
    ASSERT_FALSE(dir_.empty());
    db_ = (dir_ / "offline.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string db_;
};

TEST_F(CachePeerTest, FiveThousandMixedWritesStayWithinTheBudget) {
  // The schema from open_store, then the store with a budget of 1 MiB. Its
  // rows are 0 to 20 KiB: 500 of even the smallest rows outweigh the largest
  // one, so every store that goes over the budget comes back under it.
  ASSERT_TRUE(offline::open_store(db_, std::nullopt).ok());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), SQLITE_OK);
  constexpr std::int64_t budget = 1'048'576;
  offline::OfflineStore store(offline::Connection(raw), "", budget);

  const auto sum_and_count = [&store] {
    return offline::locked_connection(store).with([](offline::Connection& connection) {
      auto query = offline::Statement::prepare(connection, "select coalesce(sum(size),0), count(*) from cache");
      EXPECT_TRUE(query && query->step() == SQLITE_ROW);
      return std::pair{query->column_int64(0), query->column_int64(1)};
    });
  };

  std::mt19937 random(20261213);
  const std::string accounts[] = {"0123456789abcdef", "fedcba9876543210", "geraet"};
  std::map<std::string, std::vector<std::uint8_t>> last_written;
  std::int64_t evictions_seen = 0;
  std::int64_t previous_count = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string& account = accounts[random() % 3];
    const std::string request = "r" + std::to_string(random() % 700);
    offline::CachedAnswer answer{200, {{"content-type", "application/json"}}, {}};
    const std::uint32_t kind = random() % 100;
    if (kind == 0) {
      answer.body.assign(offline::max_cached_body + 1, 'x');  // never stored
    } else {
      answer.body.resize(kind < 50 ? random() % 512 : random() % 20'480);
      for (auto& byte : answer.body) byte = static_cast<std::uint8_t>(random());
    }
    offline::cache_put(store, account, request, answer);
    if (kind != 0) last_written[account + "|" + request] = answer.body;

    const auto [sum, count] = sum_and_count();
    ASSERT_LE(sum, budget) << "after write " << i;
    if (count < previous_count) ++evictions_seen;
    previous_count = count;

    // A read of a row written earlier gives its last body or nothing.
    if (last_written.empty()) continue;
    const auto& [key, body] = *std::next(last_written.begin(), static_cast<long>(random() % last_written.size()));
    const auto bar = key.find('|');
    if (auto stored = offline::cache_get(store, key.substr(0, bar), key.substr(bar + 1))) {
      ASSERT_EQ(stored->body, body) << key;
    }
  }
  EXPECT_GT(evictions_seen, 10);

  EXPECT_EQ(test_support::sqlite_cli(db_, "pragma integrity_check"), "ok");
  EXPECT_LE(std::stoll(test_support::sqlite_cli(db_, "select coalesce(sum(size),0) from cache")), budget);
  EXPECT_EQ(test_support::sqlite_cli(db_, "select count(*) from cache where size != length(value) + 0"), "0");
  EXPECT_EQ(test_support::sqlite_cli(db_, "select count(*) from cache where instr(key, '|') = 0"), "0");
  // The sum of every store reads the sizes from their index, not the rows.
  EXPECT_NE(test_support::sqlite_cli(db_, "explain query plan select coalesce(sum(size),0) from cache")
                .find("COVERING INDEX cache_size"),
            std::string::npos);
}

}  // namespace
