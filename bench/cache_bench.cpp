// Reads of 20 KiB answers from the response cache (row lookup, unsealing and
// frame reading) next to plain SQLite primary-key reads of the same sealed
// bytes from a table of their own, interleaved over 10,000 keys in one run.
// Prints the median time of each and their ratio. Seals under a key of this
// process: the desktop keyring is never asked.
#include "offline/cache.hpp"
#include "offline/connection.hpp"
#include "offline/store.hpp"
#include "bench/paired.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 10'000;
  constexpr std::size_t body_size = 20 * 1024;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelmar-no-bus", 1);

  char pattern[] = "/tmp/quelmar-cache-bench-XXXXXX";
  // An argument that is no number reads as 0 from atoi and ends the run here, before mkdtemp has
  // made a folder.
  if (keys <= 0 || ::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  auto opened = offline::open_store((dir / "offline.db").string(), std::nullopt);
  if (!opened.ok()) return 1;
  offline::OfflineStore& store = *opened.value();
  const std::string account = "0123456789abcdef";

  // The plain table: same connection settings, the sealed bytes of each row.
  sqlite3* raw = nullptr;
  sqlite3_open_v2((dir / "plain.db").c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                  nullptr);
  offline::Connection plain(raw);
  // The text primary key gives the plain table its own index, so a read by key is one index
  // search, not a scan.
  offline::execute_batch(plain,
                         "pragma journal_mode=wal; create table plain(key text primary key, value blob not null);");

  // The fixed seed repeats the same bodies and the same read order from run to run, which keeps
  // figures comparable.
  std::mt19937 random(7);
  std::vector<std::string> request_keys;
  std::vector<double> put_us;
  for (int i = 0; i < keys; ++i) {
    offline::CachedAnswer answer{200, {{"content-type", "application/json"}, {"content-length", "20480"}}, {}};
    answer.body.resize(body_size);
    // The cast keeps the low 8 bits of each draw. Random bytes cannot be compressed to a smaller
    // size, so the size check in the plain read holds for each row.
    for (auto& byte : answer.body) byte = static_cast<std::uint8_t>(random());
    request_keys.push_back("request-" + std::to_string(i));
    // The clock starts after the body and key are built, so the write figure covers cache_put
    // alone.
    const auto start = Clock::now();
    offline::cache_put(store, account, request_keys.back(), answer);
    put_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // Copy the sealed rows into the plain table.
  offline::locked_connection(store).with([&](offline::Connection& connection) {
    auto rows = offline::Statement::prepare(connection, "select key, value from cache");
    // One transaction spans the copy; without it SQLite would commit after each insert.
    offline::execute(plain, "begin");
    while (rows && rows->step() == SQLITE_ROW) {
      const auto key = rows->column_text(0);
      const auto value = rows->column_blob(1);
      offline::execute(plain, "insert into plain(key, value) values(?1, ?2)",
                       {std::string_view(*key), std::span<const std::uint8_t>(*value)});
    }
    offline::execute(plain, "commit");
  });

  // Gives microseconds, or -1 for a missing or wrongly sized answer, which paired_rounds takes as
  // a failure. The size is checked after the clock has stopped.
  auto cached = [&](const std::string& request) {
    const auto start = Clock::now();
    const auto answer = offline::cache_get(store, account, request);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return answer && answer->body.size() == body_size ? us : -1.0;
  };
  auto straight = [&](const std::string& request) {
    const auto start = Clock::now();
    // The copied rows keep the cache's own keys, so the lookup has to join account and request
    // with a bar in the same way. Joining, preparing and copying the blob out all count towards
    // the time.
    const std::string key = account + "|" + request;
    auto query = offline::Statement::prepare(plain, "select value from plain where key=?1", {std::string_view(key)});
    std::optional<offline::Bytes> value;
    if (query && query->step() == SQLITE_ROW) value = query->column_blob(0);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    // A sealed row carries the headers too, so it must be longer than the 20,480 body bytes.
    return value && value->size() > body_size ? us : -1.0;
  };

  // Shuffling keeps the reads from following insertion order. Both sides get the same request for
  // an index, so each pair reads the same answer.
  std::shuffle(request_keys.begin(), request_keys.end(), random);
  const std::optional<bench::PairedTimes> times = bench::paired_rounds(
      request_keys.size(), [&](std::size_t i) { return cached(request_keys[i]); },
      [&](std::size_t i) { return straight(request_keys[i]); });
  if (!times) {
    std::fprintf(stderr, "a read failed\n");
    return 1;
  }
  // Linux lets open files be unlinked, so both databases may still be open here.
  std::filesystem::remove_all(dir);
  const double c = bench::median(times->first);
  const double p = bench::median(times->second);
  // A ratio above 1 means the cache is slower: 60 us against 40 us prints 1.500.
  std::printf(
      "keys %d of %zu bytes\ncache write median %.1f us (filling)\ncache read median %.1f us\n"
      "plain read median %.1f us\nratio %.3f\n",
      keys, body_size, bench::median(put_us), c, p, c / p);
  return 0;
}
