#pragma once
// Email/get for external accounts: the messages fetched from the folder
// their ids name and mapped to JMAP Email objects through the shared MIME
// view; the mapping also fills the session's thread table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/account/session.hpp"
#include "offline/store.hpp"
#include "util/result.hpp"

namespace providers::jmap {

// What the summary fetch says of one message.
struct FetchedMessage {
  std::vector<std::string> flags;       // as sent, "\*" left out
  std::optional<std::string> received;  // INTERNALDATE in UTC, RFC 3339
  std::uint64_t size = 0;               // RFC822.SIZE
};

// The Email object of a message. `properties` (when given) keeps only those
// members, and `id` always.
nlohmann::json imap_to_jmap_email(std::string_view email_id, std::string_view mailbox_id, const FetchedMessage& fetched,
                                  std::string_view bytes, const nlohmann::json* properties);

util::Result<nlohmann::json> email_get(offline::OfflineStore& store, providers::account::ExtSession& session,
                                       const nlohmann::json& args);

}  // namespace providers::jmap
