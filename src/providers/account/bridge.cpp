/*
 * Removes open sessions from the bridge's map, either those whose account the store no longer
 * lists or a single one by id.
 */
#include "providers/account/bridge.hpp"

#include <set>

#include "providers/account/account.hpp"
#include "providers/account/session.hpp"

namespace providers::account {

void prune_ext_sessions(Bridge& bridge) {
  std::set<std::string, std::less<>> ids;
  for (const Account& account : load_ext_accounts(*bridge.store)) ids.insert(account.id);
  // Taken only after the accounts are loaded, so reading the store does not block others.
  const std::lock_guard<std::mutex> guard(bridge.sessions_lock);
  std::erase_if(bridge.sessions, [&](const auto& entry) { return !ids.contains(entry.first); });
}

void drop_ext_session(Bridge& bridge, std::string_view account_id) {
  const std::lock_guard<std::mutex> guard(bridge.sessions_lock);
  const auto found = bridge.sessions.find(std::string(account_id));
  if (found != bridge.sessions.end()) bridge.sessions.erase(found);
}

}  // namespace providers::account
