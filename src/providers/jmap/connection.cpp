/*
 * Opens an external account's IMAP connection on first use and runs commands on it. Everything
 * that talks to the server goes through imap_session, which keeps the connection in the session,
 * so later commands find the same one. The selected folder is state of that connection:
 * select_folder has to run before uid_search or a UID FETCH, and its UIDVALIDITY tells whether
 * older UIDs still hold.
 */
#include "providers/jmap/connection.hpp"

#include "providers/account/account.hpp"
#include "providers/imap/data.hpp"
#include "providers/oauth/oauth.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace providers::jmap {

util::Result<providers::imap::ImapSession*> imap_session(offline::OfflineStore& store,
                                                         providers::account::ExtSession& session) {
  // The pointer leads into session.imap, so it is valid only as long as that optional keeps its
  // value.
  if (session.imap) return &*session.imap;
  auto token = providers::oauth::oauth_refresh(store, session.account, util::unix_now());
  if (!token) {
    session.sign_in_refused = true;
    return util::Failure{token.failure()};
  }
  const providers::imap::ImapLogin login =
      providers::account::imap_login(session.account, std::move(token).value(), session.limits);
  providers::imap::ImapSignIn signed_in = providers::imap::connect_imap(login);
  if (!signed_in.session) {
    // Assigned rather than only set: a connection that fails for another reason clears the mark of
    // an earlier refusal.
    session.sign_in_refused = signed_in.kind == providers::imap::SignInFailure::refused;
    return util::Failure{signed_in.text};
  }
  session.imap.emplace(std::move(*signed_in.session));
  return &*session.imap;
}

util::Result<std::vector<providers::imap::Response>> run_command(offline::OfflineStore& store,
                                                                 providers::account::ExtSession& session,
                                                                 std::string_view command) {
  auto imap = imap_session(store, session);
  if (!imap) return util::Failure{imap.failure()};
  return imap.value()->run(command);
}

// Searches whatever folder was selected last, so the caller runs select_folder first. No hits give
// an empty list, not a failure.
util::Result<std::vector<std::uint32_t>> uid_search(offline::OfflineStore& store,
                                                    providers::account::ExtSession& session, std::string_view keys) {
  auto imap = imap_session(store, session);
  if (!imap) return util::Failure{imap.failure()};
  const bool ranges = imap.value()->offers("ESEARCH");
  auto responses = imap.value()->run((ranges ? "UID SEARCH RETURN (ALL) " : "UID SEARCH ") + std::string(keys));
  if (!responses) return util::Failure{responses.failure()};
  std::vector<std::uint32_t> uids;
  for (const providers::imap::Response& response : responses.value()) {
    // Leaves out tagged lines and status lines such as "* OK", which hold no results.
    if (response.kind != providers::imap::ResponseKind::untagged || response.status != providers::imap::Status::none)
      continue;
    // The first word tells the answers apart. Unasked lines such as "* 12 EXISTS" start with a
    // number and fall through both branches.
    const std::string_view word = std::string_view(response.text).substr(0, response.text.find(' '));
    if (util::ascii_equal_ignoring_case(word, "SEARCH")) {
      auto found = providers::imap::read_search(response);
      if (!found) return util::Failure{std::string(unreadable_search)};
      uids.insert(uids.end(), found->begin(), found->end());
    } else if (util::ascii_equal_ignoring_case(word, "ESEARCH")) {
      auto found = providers::imap::read_esearch(response);
      if (!found) return util::Failure{std::string(unreadable_search)};
      // `all` holds single UIDs, so "ALL 4:6" adds 4, 5 and 6 and callers see the same form as
      // from a plain SEARCH.
      uids.insert(uids.end(), found->all.begin(), found->all.end());
    }
  }
  return uids;
}

util::Result<std::string> quoted_name(std::string_view text) {
  std::optional<std::string> out = providers::imap::quote(text);
  // A line break inside the name would end the command line early and turn the rest into a command
  // of its own.
  if (!out) return util::Failure{std::string(unusable_name)};
  return std::move(*out);
}

util::Result<std::uint32_t> select_folder(offline::OfflineStore& store, providers::account::ExtSession& session,
                                          std::string_view folder) {
  auto name = quoted_name(folder);
  if (!name) return util::Failure{name.failure()};
  // SELECT replaces the folder selected before, so UID commands that follow address this one.
  auto responses = run_command(store, session, "SELECT " + name.value());
  if (!responses) return util::Failure{responses.failure()};
  for (const providers::imap::Response& response : responses.value()) {
    if (auto uidvalidity = providers::imap::read_uidvalidity(response)) return *uidvalidity;
  }
  // IMAP allows no UIDVALIDITY of 0, so the value cannot be mistaken for a real one.
  return 0u;
}

// Only looks in the list the session already holds; ensure_mailboxes has to have filled it.
std::optional<std::string> folder_of(const providers::account::ExtSession& session, std::string_view mailbox_id) {
  const auto found = session.mailboxes.find(std::string(mailbox_id));
  if (found == session.mailboxes.end()) return std::nullopt;
  return found->second.folder;
}

}  // namespace providers::jmap
