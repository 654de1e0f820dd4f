#pragma once
// The external account bridge's record in the shared state: its own
// reference to the offline store and the open sessions of external accounts.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "offline/store.hpp"

namespace providers::account {

// The open session of one external account (its IMAP connection and tables).
struct ExtSession;

struct Bridge {
  explicit Bridge(std::shared_ptr<offline::OfflineStore> shared_store) : store(std::move(shared_store)) {}

  std::shared_ptr<offline::OfflineStore> store;
  // Admits one holder at a time; guards `sessions` only.
  std::mutex sessions_lock;
  // External account id ("ext:…") to its open session.
  std::map<std::string, std::shared_ptr<ExtSession>> sessions;
  // Held from the check for an account with the same mailbox until the new
  // account is stored, so that two adds of one mailbox store it once.
  std::mutex adding_lock;
};

}  // namespace providers::account

#include <string_view>

namespace providers::account {

// Drops the open sessions of accounts that are not among the current
// account's external accounts (removed, or another owner's). The map's lock
// is held only while entries are removed; a request still holding a dropped
// session finishes on it.
void prune_ext_sessions(Bridge& bridge);

// Drops the open session of one account, if any.
void drop_ext_session(Bridge& bridge, std::string_view account_id);

}  // namespace providers::account
