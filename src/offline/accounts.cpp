/*
 * Manages the rows of the local SQLite store that belong to a login: derives a short key from
 * server and user, tracks known and signed-out logins, and counts, moves or deletes the data filed
 * under a key. The result of account_key links the tables: known_accounts and outbox hold it in
 * `account`, ext_accounts in `owner`, and cache in the part of `key` before "|". SQL runs inside
 * locked_connection(store).with, so the statements of one lambda share one hold of the connection,
 * while functions built from others, such as remove_known_account, take it several times.
 */
#include "offline/accounts.hpp"

#include <algorithm>
#include <charconv>

#include <openssl/evp.h>
#include <sqlite3.h>

#include "offline/blobs.hpp"
#include "offline/connection.hpp"
#include "offline/sealed.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"
#include "vault/vault.hpp"

namespace offline {
namespace {

std::string_view without_trailing_slashes(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return server;
}

// The normal form of a user name that goes into the hash; changing it changes keys, and rows
// stored under the old ones would no longer be found.
std::string clean_user(std::string_view user) { return util::unicode_lower(util::unicode_trim(user)); }

// Known accounts stay listed and are only marked signed out. The settings table is not touched, so
// the "next_account" counter goes on counting. vacuum comes last to give back the space the
// deletes freed; SQLite refuses it inside an open transaction.
constexpr std::string_view wipe_batch =
    "delete from cache; delete from outbox; delete from blobs; delete from idmap; delete from ext_accounts; "
    "delete from certs; delete from pgp_keys; delete from peer_certs; delete from peer_pgp; "
    "update known_accounts set out=1; vacuum;";

// An optional "+" or "-", then decimal digits only, within range.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  const bool signed_text = text.starts_with('+') || text.starts_with('-');
  const std::string_view digits = signed_text ? text.substr(1) : text;
  // Looks at the first character after the sign, which turns away "", "-" and "+-5". Without it
  // the last one would lose its "+" below and be read as -5.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12x" parses as 12 with `end`
  // before the x; a number out of range sets `error`.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// "srv/" with " Anna " and "srv" with "anna" give the same key, since both are brought to normal
// form before hashing. The line feed marks where the server ends, so "ab" with "c" and "a" with
// "bc" do not hash the same text.
std::string account_key(std::string_view server, std::string_view user) {
  const std::string text = std::string(without_trailing_slashes(server)) + "\n" + clean_user(user);
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) util::fatal("Konto");
  // The first 8 of the 32 digest bytes give 16 hex characters. These hold no "%" or "_", so the
  // like patterns built from a key match it literally.
  return util::encode_hex(std::span<const std::uint8_t>(digest, 8));
}

std::string remember_account(OfflineStore& store, std::string_view server, std::string_view user) {
  std::string key = account_key(server, user);
  const std::string user_text = clean_user(user);
  const std::int64_t now = util::unix_now();
  locked_connection(store).with([&](Connection& connection) {
    execute(connection,
            "insert into known_accounts(account, server, user, seen) values(?1, ?2, ?3, ?4) on conflict(account) do "
            "update set seen=excluded.seen, out=0",
            {std::string_view(key), without_trailing_slashes(server), std::string_view(user_text), now});
  });
  return key;
}

// The row keeps the user's capitals, but account_key lower-cases, so "Anna" meets the row
// remember_account wrote for "anna". `server` is stored as passed; a trailing slash left on it
// would keep the row from matching in outbox_counts_by_login and remove_known_account.
void record_session_user(OfflineStore& store, std::string_view server, std::string_view user) {
  const std::string trimmed(util::unicode_trim(user));
  const std::string key = account_key(server, trimmed);
  locked_connection(store).with([&](Connection& connection) {
    execute(connection,
            "insert into known_accounts(account, server, user, seen) values(?1, ?2, ?3, ?4) on "
            "conflict(account) do update set out=0",
            {std::string_view(key), server, std::string_view(trimmed), util::unix_now()});
  });
}

std::vector<Bytes> external_account_rows(OfflineStore& store, std::string_view owner) {
  return locked_connection(store).with([&](Connection& connection) {
    std::vector<Bytes> opened;
    std::optional<Statement> query =
        Statement::prepare(connection, "select sealed from ext_accounts where owner=?1 order by id", {owner});
    if (!query) return opened;
    SealedRows sealed{std::move(*query)};
    while (std::optional<Bytes> plain = next_unsealed_row(sealed)) opened.push_back(std::move(*plain));
    return opened;
  });
}

std::vector<Bytes> external_account_rows(OfflineStore& store) {
  return locked_connection(store).with([&](Connection& connection) {
    std::vector<Bytes> opened;
    const std::string owner = current_account(store);
    std::optional<Statement> query = Statement::prepare(
        connection, "select sealed from ext_accounts where owner=?1 order by id", {std::string_view(owner)});
    if (!query) return opened;
    SealedRows sealed{std::move(*query)};
    while (std::optional<Bytes> plain = next_unsealed_row(sealed)) opened.push_back(std::move(*plain));
    return opened;
  });
}

// Sealing is done before the connection is taken, so others do not wait for it. The conflict is on
// `id` alone, so ids have to differ across owners and not just within one.
void put_external_account(OfflineStore& store, std::string_view id, std::span<const std::uint8_t> record) {
  const std::string owner = current_account(store);
  if (owner.empty()) return;
  const Bytes sealed = vault::seal(record);
  locked_connection(store).with([&](Connection& connection) {
    execute(connection,
            "insert into ext_accounts(id,sealed,owner) values(?1,?2,?3) on conflict(id) do update set "
            "sealed=excluded.sealed",
            {id, std::span<const std::uint8_t>(sealed), std::string_view(owner)});
  });
}

void delete_external_account(OfflineStore& store, std::string_view id) {
  locked_connection(store).with([&](Connection& connection) {
    const std::string owner = current_account(store);
    // Follows the cache's "<account>|<request key>" form. The colon after the id ends it: for
    // "ext:1" the pattern "<owner>|ext-raw:ext:1:%" leaves the messages of "ext:10" alone.
    const std::string raw_messages = owner + "|ext-raw:" + std::string(id) + ":%";
    execute(connection, "delete from ext_accounts where id=?1 and owner=?2", {id, std::string_view(owner)});
    execute(connection, "delete from cache where key like ?1", {std::string_view(raw_messages)});
  });
}

std::int64_t external_account_count(OfflineStore& store, std::string_view owner) {
  return locked_connection(store).with([&](Connection& connection) -> std::int64_t {
    std::optional<Statement> query =
        Statement::prepare(connection, "select count(*) from ext_accounts where owner=?1", {owner});
    if (!query || query->step() != SQLITE_ROW) return 0;
    return query->column_int64(0);
  });
}

std::vector<KnownLogin> known_logins(OfflineStore& store) {
  return locked_connection(store).with([](Connection& connection) {
    std::vector<KnownLogin> logins;
    std::optional<Statement> query =
        Statement::prepare(connection, "select server, user from known_accounts order by seen desc");
    while (query && query->step() == SQLITE_ROW) {
      std::optional<std::string> server = query->column_text(0);
      std::optional<std::string> user = query->column_text(1);
      if (server && user) logins.push_back(KnownLogin{std::move(*server), std::move(*user)});
    }
    return logins;
  });
}

std::set<std::string> signed_out_accounts(OfflineStore& store) {
  return locked_connection(store).with([](Connection& connection) {
    std::set<std::string> accounts;
    std::optional<Statement> query = Statement::prepare(connection, "select account from known_accounts where out=1");
    while (query && query->step() == SQLITE_ROW) {
      if (std::optional<std::string> account = query->column_text(0)) accounts.insert(std::move(*account));
    }
    return accounts;
  });
}

std::map<std::string, std::int64_t> outbox_counts(OfflineStore& store) {
  return locked_connection(store).with([](Connection& connection) {
    std::map<std::string, std::int64_t> counts;
    std::optional<Statement> query =
        Statement::prepare(connection, "select account, count(*) from outbox group by account");
    while (query && query->step() == SQLITE_ROW) {
      if (std::optional<std::string> account = query->column_text(0)) counts[*account] = query->column_int64(1);
    }
    return counts;
  });
}

bool outbox_counts_by_login(OfflineStore& store, std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  const auto counts = outbox_counts(store);
  for (const KnownLogin& login : known_logins(store)) {
    if (login.server != server) continue;
    const auto found = counts.find(account_key(login.server, login.user));
    if (found != counts.end() && found->second > 0) return true;
  }
  return false;
}

// Removes just the remembered login. Outbox, cache and other rows under the key stay, the reverse
// of remove_account_data, which clears those and keeps the login.
void delete_known_account(OfflineStore& store, std::string_view server, std::string_view user) {
  const std::string key = account_key(server, user);
  locked_connection(store).with([&](Connection& connection) {
    execute(connection, "delete from known_accounts where account=?1", {std::string_view(key)});
  });
}

void remove_known_account(OfflineStore& store, std::string_view server) {
  const std::string_view trimmed = without_trailing_slashes(server);
  // known_logins returns a finished copy, so remove_account_data takes the connection anew for
  // each match and can update known_accounts without disturbing the walk.
  for (const KnownLogin& login : known_logins(store)) {
    if (login.server == trimmed) remove_account_data(store, account_key(trimmed, login.user));
  }
}

// Takes the whole run of digits after the prefix, so "offline-blob-70" does not count as
// "offline-blob-7". A prefix without digits is passed over; a number too large for an id is still
// returned and is refused later by blob_id.
std::vector<std::string> blob_refs(std::string_view text) {
  static constexpr std::string_view prefix = "offline-blob-";
  std::vector<std::string> refs;
  std::size_t at = text.find(prefix);
  while (at != std::string_view::npos) {
    std::size_t end = at + prefix.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::string_view ref = text.substr(at, end - at);
    if (end > at + prefix.size() && std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.emplace_back(ref);
    at = text.find(prefix, at + prefix.size());
  }
  return refs;
}

// Blob rows carry no account, so the bodies queued in the outbox are the link from an account to
// its blobs. They have to be read before the outbox rows go, or the blobs would stay behind with
// nothing naming them.
void remove_account_data(OfflineStore& store, std::string_view account) {
  // An empty account stands for unowned rows, which rekey_store can still hand to a real account.
  if (account.empty()) return;
  const std::string cache_pattern = std::string(account) + "|%";
  locked_connection(store).with([&](Connection& connection) {
    std::vector<std::string> refs;
    if (std::optional<Statement> query =
            Statement::prepare(connection, "select body from outbox where account=?1", {account})) {
      SealedRows rows{std::move(*query)};
      while (std::optional<Bytes> body = next_unsealed_row(rows)) {
        for (std::string& ref : blob_refs(util::as_text(*body))) {
          refs.push_back(std::move(ref));
        }
      }
    }
    for (const std::string& ref : refs) {
      if (const std::optional<std::int64_t> id = blob_id(ref)) {
        execute(connection, "delete from blobs where id=?1", {*id});
      }
    }
    execute(connection, "delete from outbox where account=?1", {account});
    execute(connection, "delete from cache where key like ?1", {std::string_view(cache_pattern)});
    execute(connection, "delete from peer_certs where account=?1", {account});
    execute(connection, "delete from peer_pgp where account=?1", {account});
    execute(connection, "delete from ext_accounts where owner=?1", {account});
    // The row stays, so known_logins still lists the login and signed_out_accounts reports its
    // key.
    execute(connection, "update known_accounts set out=1 where account=?1", {account});
    // The id map serves the outbox only. When the count cannot be read the
    // map stays: rows may remain that still need it.
    std::optional<Statement> count = Statement::prepare(connection, "select count(*) from outbox");
    if (count && count->step() == SQLITE_ROW && count->column_int64(0) == 0) execute(connection, "delete from idmap");
  });
}

void wipe_local_data(OfflineStore& store) {
  locked_connection(store).with([](Connection& connection) { execute_batch(connection, std::string(wipe_batch)); });
}

void rekey_store(OfflineStore& store, std::string_view account) {
  store.current_account.write([&](std::string& current) { current = std::string(account); });
  locked_connection(store).with([&](Connection& connection) {
    // Without a real target, as when switching to device-only mode or to no account, rows stay
    // where they are and only the setting is written.
    if (!account.empty() && account != local_account) {
      execute(connection, "update outbox set account=?1 where account=''", {account});
      execute(connection, "update ext_accounts set owner=?1 where owner=''", {account});
      execute(connection, "update outbox set account=?1 where account=?2", {account, local_account});
      execute(connection, "update ext_accounts set owner=?1 where owner=?2", {account, local_account});
      // substr counts from 1 and "geraet" has 6 characters, so position 7 is the "|": "geraet|R"
      // becomes "<account>|R". Where the account already has a row for that request, "or replace"
      // lets the device-only row win.
      execute(connection, "update or replace cache set key=?1 || substr(key, ?3) where key like ?2",
              {account, std::string_view("geraet|%"), std::int64_t{7}});
      // A row that would collide with one the account already has is skipped by "or ignore" and
      // stays under "geraet". The deletes below clear such leftovers, so they have to follow the
      // updates.
      execute(connection, "update or ignore peer_certs set account=?1 where account=?2", {account, local_account});
      execute(connection, "update or ignore peer_pgp set account=?1 where account=?2", {account, local_account});
      execute(connection, "delete from peer_certs where account=?1", {local_account});
      execute(connection, "delete from peer_pgp where account=?1", {local_account});
    }
    execute(connection,
            "insert into settings(key,value) values('active_account',?1) on conflict(key) do update set "
            "value=excluded.value",
            {account});
  });
}

bool is_local_mode(const OfflineStore& store) { return current_account(store) == local_account; }

// Returns the stored number and saves its successor: a stored "5" returns 5 and leaves "6". With
// no row, or a text parse_int64 refuses, counting starts at 1.
std::int64_t next_account_number(OfflineStore& store) {
  return locked_connection(store).with([](Connection& connection) {
    std::int64_t n = 1;
    std::optional<Statement> query =
        Statement::prepare(connection, "select value from settings where key='next_account'");
    if (query && query->step() == SQLITE_ROW) {
      if (std::optional<std::string> stored = query->column_text(0)) {
        if (std::optional<std::int64_t> parsed = parse_int64(*stored)) n = *parsed;
      }
    }
    query.reset();
    // Past the largest number the count wraps to the most negative one, which
    // no earlier id can have used, instead of overflowing.
    const auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(n) + 1);
    execute(connection,
            "insert into settings(key,value) values('next_account',?1) on conflict(key) do update set "
            "value=excluded.value",
            {std::string_view(std::to_string(next))});
    return n;
  });
}

}  // namespace offline
