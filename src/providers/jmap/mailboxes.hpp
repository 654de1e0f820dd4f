#pragma once
// The folders of an external account as JMAP mailboxes: the folder list
// from LIST (names decoded from modified UTF-7, roles from special-use
// attributes or the name), and Mailbox/get, Mailbox/query and Mailbox/set.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/account/session.hpp"
#include "providers/imap/data.hpp"
#include "offline/store.hpp"
#include "util/result.hpp"

namespace providers::jmap {

// The selectable folders of a LIST answer by mailbox id, with display
// names, parents and roles.
std::map<std::string, providers::account::MailboxEntry> mailbox_entries(
    const std::vector<providers::imap::ListEntry>& listed);

// Refreshes the session's folder list with LIST "" "*".
util::Result<bool> ext_list_mailboxes(offline::OfflineStore& store, providers::account::ExtSession& session);
// Lists the folders when the session knows none yet.
util::Result<bool> ensure_mailboxes(offline::OfflineStore& store, providers::account::ExtSession& session);

util::Result<nlohmann::json> mailbox_get(offline::OfflineStore& store, providers::account::ExtSession& session,
                                         const nlohmann::json& args);
util::Result<nlohmann::json> mailbox_query(offline::OfflineStore& store, providers::account::ExtSession& session,
                                           const nlohmann::json& args);
util::Result<nlohmann::json> mailbox_set(offline::OfflineStore& store, providers::account::ExtSession& session,
                                         const nlohmann::json& args);

}  // namespace providers::jmap
