#pragma once
// The offline store: one SQLite database, offline.db, opened once and shared
// for the life of the process. Every statement runs on the one connection
// under its mutex ("Speicher"); writes report nothing, reads report failure
// as an empty result. The connection is private to this module: other
// modules use the store's functions, never SQL of their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "offline/sqlite.hpp"
#include "util/lock.hpp"
#include "util/result.hpp"

namespace offline {

inline constexpr std::uint64_t default_cache_budget = 536'870'912;  // 512 MiB
inline constexpr std::uint64_t min_cache_budget = 52'428'800;       // 50 MiB

class OfflineStore {
 public:
  OfflineStore(Connection opened, std::string account, std::uint64_t budget)
      : cache_budget(budget),
        current_account("Konto", std::move(account)),
        connection_("Speicher", std::move(opened)) {}

  // Upper bound for the summed sizes of the cache rows.
  const std::uint64_t cache_budget;
  // Account key whose data the store serves now: "" none, "geraet" device-only.
  util::SharedLocked<std::string> current_account;

 private:
  // Reached only through offline/connection.hpp: SQL stays in this module.
  util::Locked<Connection> connection_;
  friend util::Locked<Connection>& locked_connection(OfflineStore& store);
};

// The schema batch: thirteen statements, each ending with ";", separated by a
// line feed and thirteen blanks.
const std::string& schema_batch();

// Budget in bytes for the policy's cache size in MiB.
std::uint64_t cache_budget_for(std::optional<std::uint32_t> cache_max_mb);

// Opens (creating when missing) the database, brings it to the current
// schema, runs the one-time clean-ups and reads the current account. The
// failure text is "Speicher: " and SQLite's error text.
util::Result<std::shared_ptr<OfflineStore>> open_store(const std::string& path,
                                                       std::optional<std::uint32_t> cache_max_mb);

std::string current_account(const OfflineStore& store);

// False when the store did not take the value.
bool put_setting(OfflineStore& store, std::string_view key, std::string_view value);
std::optional<std::string> get_setting(OfflineStore& store, std::string_view key);
void delete_setting(OfflineStore& store, std::string_view key);
// Removes the name and every per-server variant "<name>:<server>".
void delete_setting_family(OfflineStore& store, std::string_view name);

}  // namespace offline
