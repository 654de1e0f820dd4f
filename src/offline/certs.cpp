/*
 * Stores certificates and PGP keys as sealed records, with the user's own kept apart from those of
 * other people. Own entries live in certs and pgp_keys without an account, while entries of others
 * live in peer_certs and peer_pgp under an account key. The put functions check the own table
 * before they write a peer row, and the lookups for an address or for PGP keys join the own rows
 * with the peer rows of the current account.
 */
#include "offline/certs.hpp"

#include <sqlite3.h>

#include <string>

#include "offline/connection.hpp"
#include "offline/sealed.hpp"
#include "vault/vault.hpp"

namespace offline {
namespace {

// Keeps a missing address apart from an empty one by passing nullptr instead of "".
Value optional_text(std::optional<std::string_view> text) {
  if (!text) return nullptr;
  return *text;
}

// Takes a connection the caller already holds. A query that cannot be prepared gives an empty
// list, the same as no rows.
std::vector<Bytes> opened_rows(const Connection& connection, std::string_view sql,
                               std::initializer_list<Value> values) {
  std::vector<Bytes> opened;
  std::optional<Statement> query = Statement::prepare(connection, sql, values);
  if (!query) return opened;
  SealedRows sealed{std::move(*query)};
  while (std::optional<Bytes> plain = next_unsealed_row(sealed)) opened.push_back(std::move(*plain));
  return opened;
}

// Also false when the query fails, so false does not prove that the row is missing.
bool has_row(const Connection& connection, std::string_view sql, std::string_view fingerprint) {
  std::optional<Statement> query = Statement::prepare(connection, sql, {fingerprint});
  return query && query->step() == SQLITE_ROW;
}

}  // namespace

// A conflict sets own=1 again, so a row already there under that fingerprint becomes an own
// certificate whatever it was before.
void put_own_cert(OfflineStore& store, std::string_view fingerprint, std::optional<std::string_view> email,
                  std::span<const std::uint8_t> record) {
  const Bytes sealed = vault::seal(record);
  locked_connection(store).with([&](Connection& connection) {
    execute(connection,
            "insert into certs(fingerprint,email,own,sealed) values(?1,?2,1,?3) on conflict(fingerprint) do update "
            "set email=excluded.email, own=1, sealed=excluded.sealed",
            {fingerprint, optional_text(email), std::span<const std::uint8_t>(sealed)});
  });
}

std::vector<Bytes> own_cert_rows(OfflineStore& store) {
  return locked_connection(store).with([&](Connection& connection) {
    return opened_rows(connection, "select sealed from certs where own=1 order by fingerprint", {});
  });
}

// The check for an own certificate and the insert share one hold, so no own certificate of that
// fingerprint can be stored between them.
void put_peer_cert(OfflineStore& store, std::string_view account, std::string_view fingerprint,
                   std::optional<std::string_view> email, std::span<const std::uint8_t> der) {
  if (account.empty()) return;
  locked_connection(store).with([&](Connection& connection) {
    // An own certificate is never stored as someone else's.
    if (has_row(connection, "select 1 from certs where fingerprint=?1 and own=1", fingerprint)) return;
    const Bytes sealed = vault::seal(der);
    // `confirmed` is not in the update list: storing a certificate again renews address and
    // content but keeps an earlier confirmation.
    execute(connection,
            "insert into peer_certs(account,fingerprint,email,sealed) values(?1,?2,?3,?4) on "
            "conflict(account,fingerprint) do update set email=excluded.email, sealed=excluded.sealed",
            {account, fingerprint, optional_text(email), std::span<const std::uint8_t>(sealed)});
  });
}

// Confirmation belongs to the pair of account and fingerprint, so confirming for one account
// leaves the others' rows as they are. Without a matching row nothing changes.
void confirm_peer_cert(OfflineStore& store, std::string_view account, std::string_view fingerprint) {
  locked_connection(store).with([&](Connection& connection) {
    execute(connection, "update peer_certs set confirmed=1 where account=?1 and fingerprint=?2",
            {account, fingerprint});
  });
}

std::vector<Bytes> confirmed_peer_certs(OfflineStore& store, std::string_view account) {
  return locked_connection(store).with([&](Connection& connection) {
    return opened_rows(
        connection, "select sealed from peer_certs where account=?1 and confirmed=1 order by fingerprint", {account});
  });
}

// Peer rows are returned whether confirmed or not, unlike in confirmed_peer_certs. SQLite's
// built-in lower folds ASCII letters only, and rows with a null email match no address.
std::vector<Bytes> certs_for_email(OfflineStore& store, std::string_view email) {
  return locked_connection(store).with([&](Connection& connection) {
    const std::string account = current_account(store);
    return opened_rows(connection,
                       "select sealed from certs where own=1 and lower(email)=lower(?1) union all select sealed from "
                       "peer_certs where account=?2 and lower(email)=lower(?1)",
                       {email, std::string_view(account)});
  });
}

// Removes the fingerprint for every account, not just the current one, and a peer's confirmation
// goes with its row.
void delete_cert(OfflineStore& store, std::string_view fingerprint) {
  locked_connection(store).with([&](Connection& connection) {
    execute(connection, "delete from certs where fingerprint=?1", {fingerprint});
    execute(connection, "delete from peer_certs where fingerprint=?1", {fingerprint});
  });
}

// A secret key is stored even while no account is current, since pgp_keys has no account column; a
// public key needs an account to be filed under and is dropped without one.
void put_pgp_key(OfflineStore& store, std::string_view fingerprint, std::optional<std::string_view> email, bool secret,
                 std::span<const std::uint8_t> record) {
  const std::string account = current_account(store);
  if (!secret && account.empty()) return;
  const Bytes sealed = vault::seal(record);
  locked_connection(store).with([&](Connection& connection) {
    if (secret) {
      execute(connection, "insert or replace into pgp_keys(fingerprint,email,secret,sealed) values(?1,?2,1,?3)",
              {fingerprint, optional_text(email), std::span<const std::uint8_t>(sealed)});
      return;
    }
    // The public part of an own key is not stored as someone else's.
    if (has_row(connection, "select 1 from pgp_keys where fingerprint=?1", fingerprint)) return;
    // "or replace" writes the whole row anew, so a column not listed here would fall back to its
    // default, unlike with the "do update" used for certificates.
    execute(connection, "insert or replace into peer_pgp(account,fingerprint,email,sealed) values(?1,?2,?3,?4)",
            {std::string_view(account), fingerprint, optional_text(email), std::span<const std::uint8_t>(sealed)});
  });
}

// There is no "order by", so callers cannot rely on the order of the rows.
std::vector<Bytes> pgp_key_rows(OfflineStore& store) {
  return locked_connection(store).with([&](Connection& connection) {
    const std::string account = current_account(store);
    return opened_rows(connection, "select sealed from pgp_keys union all select sealed from peer_pgp where account=?1",
                       {std::string_view(account)});
  });
}

// As with delete_cert, the peer rows of every account go, not only those of the current one.
void delete_pgp_key(OfflineStore& store, std::string_view fingerprint) {
  locked_connection(store).with([&](Connection& connection) {
    execute(connection, "delete from pgp_keys where fingerprint=?1", {fingerprint});
    execute(connection, "delete from peer_pgp where fingerprint=?1", {fingerprint});
  });
}

}  // namespace offline
