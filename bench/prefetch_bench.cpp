// The prefetch's skip of a message whose answer is cached already (the body
// built from the template, its request key hashed, the row looked up) next
// to the bare lookup "select 1 from cache where key=?1" of precomputed keys,
// interleaved over 10,000 cached keys in one run. Prints the median time of
// each and their ratio. Seals under a key of this process: the desktop
// keyring is never asked.
#include "api/router.hpp"
#include "offline/cache.hpp"
#include "offline/connection.hpp"
#include "offline/store.hpp"
#include "outbox/prefetch.hpp"
#include "bench/paired.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 10'000;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelmar-no-bus", 1);

  char pattern[] = "/tmp/quelmar-prefetch-bench-XXXXXX";
  if (keys <= 0 || ::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  auto opened = offline::open_store((dir / "offline.db").string(), std::nullopt);
  if (!opened.ok()) return 1;
  offline::OfflineStore& store = *opened.value();
  const std::string account = "0123456789abcdef";

  // A page request for one message, as the mail view sends it.
  const api::PrefetchTemplate kept{
      "M0000000000",
      bytes(R"({"using":["urn:ietf:params:jmap:core","urn:ietf:params:jmap:mail"],"calls":[["Email/get",)"
            R"({"accountId":"a1","ids":["M0000000000"],"properties":["id","threadId","mailboxIds",)"
            R"("keywords","from","to","cc","subject","receivedAt","htmlBody","textBody","attachments",)"
            R"("bodyValues"],"fetchHTMLBodyValues":true,"maxBodyValueBytes":1048576},"0"]]})")};
  std::vector<std::string> ids;
  std::vector<std::string> row_keys;
  for (int i = 0; i < keys; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "M%010d", i);
    ids.emplace_back(id);
    const std::string key = api::request_key("POST", "/api/jmap", outbox::prefetch_body(kept, ids.back()));
    offline::cache_put(store, account, key,
                       offline::CachedAnswer{200, {{"content-type", "application/json"}}, bytes("{}")});
    row_keys.push_back(account + "|" + key);
  }

  auto skip = [&](std::size_t i) {
    const auto start = Clock::now();
    const std::vector<std::uint8_t> body = outbox::prefetch_body(kept, ids[i]);
    const bool found = offline::cache_has(store, account, api::request_key("POST", "/api/jmap", body));
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return found ? us : -1.0;
  };
  auto plain = [&](std::size_t i) {
    const auto start = Clock::now();
    const bool found = offline::locked_connection(store).with([&](offline::Connection& connection) {
      auto query =
          offline::Statement::prepare(connection, "select 1 from cache where key=?1", {std::string_view(row_keys[i])});
      return query && query->step() == SQLITE_ROW;
    });
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return found ? us : -1.0;
  };

  std::vector<std::size_t> order(ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 random(7);
  std::shuffle(order.begin(), order.end(), random);
  const std::optional<bench::PairedTimes> times = bench::paired_rounds(
      order.size(), [&](std::size_t n) { return skip(order[n]); }, [&](std::size_t n) { return plain(order[n]); });
  if (!times) {
    std::fprintf(stderr, "a lookup failed\n");
    return 1;
  }
  std::filesystem::remove_all(dir);
  const double s = bench::median(times->first);
  const double p = bench::median(times->second);
  std::printf("keys %d\nskip median %.2f us\nplain lookup median %.2f us\nratio %.3f\n", keys, s, p, s / p);
  return 0;
}
