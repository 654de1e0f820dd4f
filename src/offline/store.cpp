/*
 * Opens the offline database, brings its schema up to date and gives access to the settings table.
 * open_store runs in a fixed order: it looks for the peer tables, creates what is missing, cleans
 * the shared tables, applies the column migrations and reads the active account before the
 * connection moves into the store. After that, the settings functions go through locked_connection
 * and do their SQL inside its callback, so that no statement outlives the locked section.
 */
#include "offline/store.hpp"

#include <array>

#include <sqlite3.h>

#include "offline/connection.hpp"

namespace offline {
namespace {

// The batch runs at every open, so each statement must be repeatable. "if not exists" leaves an
// existing table as it is: a column added to one of these texts reaches new databases only, and
// older ones need an entry in migrations as well, as known_accounts.out has.
constexpr std::array<std::string_view, 13> schema_statements = {
    "pragma journal_mode=wal",
    "create table if not exists cache(key text primary key, value blob not null, size integer not null, at integer "
    "not null)",
    "create index if not exists cache_at on cache(at)",
    "create table if not exists outbox(id integer primary key autoincrement, path text not null, body blob not null, "
    "summary blob not null, created integer not null, error text)",
    "create table if not exists blobs(id integer primary key autoincrement, kind text not null, data blob not null)",
    "create table if not exists settings(key text primary key, value text not null)",
    "create table if not exists idmap(queued text primary key, real text not null)",
    "create table if not exists ext_accounts(id text primary key, sealed blob not null)",
    "create table if not exists certs(fingerprint text primary key, email text, own integer not null, sealed blob not "
    "null)",
    "create table if not exists pgp_keys(fingerprint text primary key, email text, secret integer not null, sealed "
    "blob not null)",
    "create table if not exists known_accounts(account text primary key, server text not null, user text not null, "
    "seen integer not null, out integer not null default 0)",
    "create table if not exists peer_certs(account text not null, fingerprint text not null, email text, confirmed "
    "integer not null default 0, sealed blob not null, primary key(account, fingerprint))",
    "create table if not exists peer_pgp(account text not null, fingerprint text not null, email text, sealed blob "
    "not null, primary key(account, fingerprint))",
};

// These run at every open, on new databases too: certs.confirmed, ext_accounts.owner and
// outbox.account come from here alone. open_store picks out the outbox entry by its index 3, so
// new entries belong at the end.
constexpr std::array<std::string_view, 4> migrations = {
    "alter table certs add column confirmed integer not null default 0",
    "alter table ext_accounts add column owner text not null default ''",
    "alter table known_accounts add column out integer not null default 0",
    "alter table outbox add column account text not null default ''",
};

util::Failure store_failure(const std::string& text) { return util::Failure{"Speicher: " + text}; }

// Tells a database with per-account peer tables from an older one. The answer is useful only
// before the schema batch runs, since the batch creates peer_certs.
bool has_peer_tables(const Connection& connection) {
  std::optional<Statement> query =
      Statement::prepare(connection, "select count(*) from sqlite_master where type='table' and name='peer_certs'");
  if (!query || query->step() != SQLITE_ROW) return false;
  return query->column_int64(0) > 0;
}

// An empty string stands for no active account; a missing row and a value that is not UTF-8 text
// give the same result.
std::string stored_account(const Connection& connection) {
  std::optional<Statement> query =
      Statement::prepare(connection, "select value from settings where key='active_account'");
  if (!query || query->step() != SQLITE_ROW) return {};
  return query->column_text(0).value_or(std::string());
}

}  // namespace

const std::string& schema_batch() {
  // The static local is built once, on the first call, and the returned reference stays valid for
  // the rest of the process.
  static const std::string batch = [] {
    std::string text;
    for (std::size_t i = 0; i < schema_statements.size(); ++i) {
      if (i > 0) text.append("\n" + std::string(13, ' '));
      text.append(schema_statements[i]);
      text.push_back(';');
    }
    return text;
  }();
  return batch;
}

std::uint64_t cache_budget_for(std::optional<std::uint32_t> cache_max_mb) {
  if (!cache_max_mb) return default_cache_budget;
  // The factor is widened to 64 bits before multiplying, since 4096 MiB would already overflow 32
  // bits. A policy of 100 gives 104,857,600 bytes; a policy of 10 gives 10,485,760 and is raised
  // to the minimum of 52,428,800.
  return std::max(std::uint64_t{*cache_max_mb} * 1'048'576, min_cache_budget);
}

util::Result<std::shared_ptr<OfflineStore>> open_store(const std::string& path,
                                                       std::optional<std::uint32_t> cache_max_mb) {
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_NOMUTEX turns off SQLite's own lock on the connection, so threads sharing it must
  // be kept apart by the store's Locked wrapper.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Ownership is taken before rc is checked, because a failed open usually still yields a handle,
  // which holds the error text and must be closed.
  Connection connection(raw);
  if (rc != SQLITE_OK) return store_failure(connection.error_text());
  sqlite3_extended_result_codes(connection.get(), 1);
  // A statement that meets another connection's lock retries for up to 5000 ms before it fails as
  // busy.
  sqlite3_busy_timeout(connection.get(), 5000);

  // Must come before the schema batch, after which the answer would be true for old databases as
  // well.
  const bool had_peer_tables = has_peer_tables(connection);

  if (std::optional<std::string> failure = execute_batch(connection, schema_batch())) {
    return store_failure(*failure);
  }

  // Databases from before the per-account peer tables kept other people's
  // certificates and public keys in the shared tables: drop them, once.
  if (!had_peer_tables) {
    execute_batch(connection, "delete from certs where own=0; delete from pgp_keys where secret=0;");
  }

  // Each migration fails harmlessly where the column exists already.
  bool outbox_account_added = false;
  // The outbox column can be added only once, so its success marks the first open by code that
  // knows it. On a new database this is true as well, but the cache is still empty then.
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    const bool added = execute(connection, migrations[i]);
    if (i == 3) outbox_account_added = added;
  }

  // Cache rows from before cache keys carried an account prefix.
  if (outbox_account_added) execute(connection, "delete from cache where key not like '%|%'");

  // Every cache store sums the row sizes. The size column stands after the
  // value in each row, so without an index the sum reads every cached answer
  // in full; this index lets it read the sizes alone.
  execute(connection, "create index if not exists cache_size on cache(size)");

  // Read in a statement of its own: inside the call below, the connection might already have been
  // moved from when the query runs.
  std::string account = stored_account(connection);
  return std::make_shared<OfflineStore>(std::move(connection), std::move(account), cache_budget_for(cache_max_mb));
}

util::Locked<Connection>& locked_connection(OfflineStore& store) { return store.connection_; }

std::string current_account(const OfflineStore& store) {
  // The callback returns a copy, so the caller holds no reference into the locked string.
  return store.current_account.read([](const std::string& account) { return account; });
}

bool put_setting(OfflineStore& store, std::string_view key, std::string_view value) {
  // The upsert keeps one row per key: a second write replaces the value instead of failing on the
  // primary key.
  return locked_connection(store).with([&](Connection& connection) {
    return execute(connection,
                   "insert into settings(key,value) values(?1,?2) on conflict(key) do update set value=excluded.value",
                   {key, value});
  });
}

std::optional<std::string> get_setting(OfflineStore& store, std::string_view key) {
  return locked_connection(store).with([&](Connection& connection) -> std::optional<std::string> {
    std::optional<Statement> query = Statement::prepare(connection, "select value from settings where key=?1", {key});
    // A failed query, a missing key and a value that is not UTF-8 text all give nothing, so
    // callers cannot tell them apart.
    if (!query || query->step() != SQLITE_ROW) return std::nullopt;
    return query->column_text(0);
  });
}

void delete_setting(OfflineStore& store, std::string_view key) {
  locked_connection(store).with(
      [&](Connection& connection) { execute(connection, "delete from settings where key=?1", {key}); });
}

void delete_setting_family(OfflineStore& store, std::string_view name) {
  // An exact, case-sensitive prefix test: a LIKE pattern would take "_" in
  // names such as "device_key" as a wildcard and ignore ASCII case, and so
  // could remove settings of other names.
  const std::string prefix = std::string(name) + ":";
  locked_connection(store).with([&](Connection& connection) {
    // instr(...)=1 means that the key begins with the prefix. For "device_key" this removes
    // "device_key" and "device_key:x" but keeps "device_key2", because the colon belongs to the
    // prefix.
    execute(connection, "delete from settings where key=?1 or instr(key,?2)=1", {name, std::string_view(prefix)});
  });
}

}  // namespace offline
