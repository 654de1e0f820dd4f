#pragma once
// The IMAP connection of an external account's session: opened when the
// first step needs it, reused by the next requests, selected anew for every
// folder operation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "providers/account/session.hpp"
#include "providers/imap/session.hpp"
#include "offline/store.hpp"
#include "util/result.hpp"

namespace providers::jmap {

// The session's connection, opened (the token refreshed for OAuth accounts)
// when there is none. A refused sign-in sets `sign_in_refused`.
util::Result<providers::imap::ImapSession*> imap_session(offline::OfflineStore& store,
                                                         providers::account::ExtSession& session);

// SELECT of the folder; its UIDVALIDITY, 0 when the server names none.
util::Result<std::uint32_t> select_folder(offline::OfflineStore& store, providers::account::ExtSession& session,
                                          std::string_view folder);

// A command on the session's connection (opened when needed); its untagged
// responses, or the failure with the server's words.
util::Result<std::vector<providers::imap::Response>> run_command(offline::OfflineStore& store,
                                                                 providers::account::ExtSession& session,
                                                                 std::string_view command);

// `UID SEARCH` with the keys in the selected folder: the UIDs found, in the
// order the server sent them. Where the server offers ESEARCH it answers
// with ranges ("RETURN (ALL)"), a few bytes even for a folder of a million
// mails; otherwise one SEARCH line of any length. An answer that cannot be
// read fails ("Suchergebnis unlesbar"), it is never taken for no hits.
util::Result<std::vector<std::uint32_t>> uid_search(offline::OfflineStore& store,
                                                    providers::account::ExtSession& session, std::string_view keys);

inline constexpr std::string_view unreadable_search = "Suchergebnis unlesbar";
inline constexpr std::string_view unusable_name = "Ordnername mit Zeilenumbruch";

// The folder name as a quoted string for a command; fails for CR, LF or NUL.
util::Result<std::string> quoted_name(std::string_view text);

// The full folder name of a mailbox id.
std::optional<std::string> folder_of(const providers::account::ExtSession& session, std::string_view mailbox_id);

}  // namespace providers::jmap
