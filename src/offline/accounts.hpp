#pragma once
// Accounts and their local data: account keys, the known accounts, moving
// unowned and device-only data to an account, removing one account's data,
// wiping all local data and the counter of external account ids.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "offline/store.hpp"

namespace offline {

// The pseudo account of device-only mode.
inline constexpr std::string_view local_account = "geraet";

// 16 lower-case hex characters of SHA-256 over the server text without its
// trailing "/" characters, a line feed and the trimmed, lower-cased user.
std::string account_key(std::string_view server, std::string_view user);

// Remembers (or renews) the account; gives its key.
std::string remember_account(OfflineStore& store, std::string_view server, std::string_view user);

struct KnownLogin {
  std::string server;
  std::string user;
  bool operator==(const KnownLogin&) const = default;
};

// Marks a user the server names in its session as known and signed in: a
// new row is seen now, an existing one keeps its `seen`. The user is kept
// as given, only trimmed; `server` is the text without trailing "/".
void record_session_user(OfflineStore& store, std::string_view server, std::string_view user);

// The opened rows of the external accounts of an owner, in id order (as
// text: "ext:10" before "ext:2"); rows that do not open are skipped.
std::vector<Bytes> external_account_rows(OfflineStore& store, std::string_view owner);
// The same for the current account, read while holding the store's mutex.
std::vector<Bytes> external_account_rows(OfflineStore& store);
// Seals the record (an external account's JSON) under the current account,
// or replaces the sealed value of that id (its owner stays). Nothing is
// stored while no account is current.
void put_external_account(OfflineStore& store, std::string_view id, std::span<const std::uint8_t> record);
// Deletes the current account's external account of that id and the raw
// messages the bridge cached for it.
void delete_external_account(OfflineStore& store, std::string_view id);
// The number of external accounts of an owner; 0 when the query fails.
std::int64_t external_account_count(OfflineStore& store, std::string_view owner);

// Most recently seen first.
std::vector<KnownLogin> known_logins(OfflineStore& store);
std::set<std::string> signed_out_accounts(OfflineStore& store);
// Outbox rows per account key ("" included).
std::map<std::string, std::int64_t> outbox_counts(OfflineStore& store);
// True when the outbox holds rows of a known account of that server
// (trailing "/" ignored).
bool outbox_counts_by_login(OfflineStore& store, std::string_view server);
void delete_known_account(OfflineStore& store, std::string_view server, std::string_view user);
// Removes the local data of every known account of that server.
void remove_known_account(OfflineStore& store, std::string_view server);
// Deletes one account's local data and marks it signed out; "" does nothing.
void remove_account_data(OfflineStore& store, std::string_view account);
// Empties every local table and marks every known account signed out.
void wipe_local_data(OfflineStore& store);

// The store's part of switching the current account: replaces the current
// account, moves unowned and device-only data to a real account, and stores
// "active_account". The session account of the local API is set by the caller.
void rekey_store(OfflineStore& store, std::string_view account);

// True when the current account is "geraet".
bool is_local_mode(const OfflineStore& store);

// The next number for an external account id; the setting "next_account"
// becomes that number plus one. Read and written under one hold of the
// store's mutex, so two callers never get the same number.
std::int64_t next_account_number(OfflineStore& store);

// Every "offline-blob-<digits>" in the text, each once, in order of first
// appearance.
std::vector<std::string> blob_refs(std::string_view text);

}  // namespace offline
