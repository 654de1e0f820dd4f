#pragma once
// Changing mail of an external account: Email/set (APPEND of built
// messages, flags with UID STORE, moves with UID MOVE or COPY, delete and
// expunge; destroy with a deleted flag and UID EXPUNGE) and Email/import.
// The batch's maps tell later calls what was created.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/account/session.hpp"
#include "providers/jmap/set_result.hpp"
#include "offline/store.hpp"
#include "util/result.hpp"

namespace providers::jmap {

// What the calls of one batch share.
struct BatchMaps {
  std::map<std::string, std::string> created_ids;       // creation id (or "#" + submission id) → email id
  std::map<std::string, std::string> created_messages;  // email id → the bytes just appended
  // A message was appended or sent: from here on the batch is never
  // repeated as a whole.
  bool server_changed = false;
};

// The IMAP flag of a keyword: the four system flags by exact name, else the
// keyword's characters 33 to 126 without ( ) { % * " \ ] (empty: no flag).
std::string keyword_flag(std::string_view keyword);

// "(…)" of the flags of the keywords set to true, in key order.
std::string keyword_flags(const nlohmann::json& keywords);

// UID STORE on the selected folder; the FETCH answers are not read.
util::Result<bool> ext_store_flags(offline::OfflineStore& store, providers::account::ExtSession& session,
                                   std::uint32_t uid, std::string_view expression);

// APPEND of the message to the folder with the flag list; the new email id.
// The UID comes from the server's APPENDUID; a server without it is asked
// for the largest UID from the UIDNEXT it named before the APPEND.
util::Result<std::string> ext_append(offline::OfflineStore& store, providers::account::ExtSession& session,
                                     std::string_view folder, std::string_view flags, std::string_view message);

// Email/set: create, then update, then destroy. A failure ends the call.
util::Result<nlohmann::json> ext_email_set(offline::OfflineStore& store, providers::account::ExtSession& session,
                                           const nlohmann::json& args, BatchMaps& maps);

// Email/import of uploaded or stored messages.
util::Result<nlohmann::json> ext_email_import(offline::OfflineStore& store, providers::account::ExtSession& session,
                                              const nlohmann::json& args, BatchMaps& maps);

}  // namespace providers::jmap
