/*
 * Carries out Email/set and Email/import for an external account by turning each item into IMAP
 * commands on the session's connection. A creation is built or loaded as bytes, appended through
 * ext_append and noted in the batch's maps, so that a later update can name it by its creation id.
 * Updates and destroys go from the email id to a folder and UID, select that folder and compare
 * its UIDVALIDITY before they touch anything, because the UID commands that follow act on
 * whichever folder is selected. What is wrong with one item lands in the notCreated, notUpdated or
 * notDestroyed part of the answer, while a returned Failure ends the whole call.
 */
#include "providers/jmap/email_set.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "providers/jmap/blobs.hpp"
#include "providers/jmap/connection.hpp"
#include "providers/jmap/ids.hpp"
#include "providers/jmap/mailboxes.hpp"
#include "providers/imap/data.hpp"
#include "mime/builder.hpp"
#include "offline/blobs.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace providers::jmap {
namespace {

using nlohmann::json;

// A size above 1 means a flag already follows the opening bracket, so the space goes between flags
// and not before the first. {"\Seen", "work"} gives "(\Seen work)", and an empty list gives "()",
// which a plain FLAGS store takes as clearing the flags.
std::string joined_flags(const std::vector<std::string>& flags) {
  std::string out = "(";
  for (const std::string& flag : flags) {
    if (out.size() > 1) out.push_back(' ');
    out += flag;
  }
  return out + ")";
}

// The folder a new message goes to: the first mailbox id when known, else
// the first drafts folder, else INBOX.
std::string create_target(const providers::account::ExtSession& session, const json& email) {
  // The first id is the first in the JSON object's key order. A message is appended to one folder,
  // so further ids are not looked at.
  const json* ids = util::json_member(email, "mailboxIds");
  if (ids != nullptr && ids->is_object() && !ids->empty()) {
    // An id that names no known folder is no error here: the search goes on with the drafts
    // folder.
    if (auto folder = folder_of(session, ids->begin().key())) return *folder;
  }
  for (const auto& [id, entry] : session.mailboxes) {
    if (entry.role == "drafts") return entry.folder;
  }
  return "INBOX";
}

// The UID and UIDVALIDITY of an "APPENDUID <uidvalidity> <uid>" code.
std::optional<std::pair<std::uint32_t, std::uint32_t>> append_uid(std::string_view code) {
  // The trailing space belongs to the word, so a longer code that merely starts with the same
  // letters does not match, and the numbers start right after it. "APPENDUID 7 42" gives the pair
  // 7 and 42.
  constexpr std::string_view word = "APPENDUID ";
  if (code.size() < word.size() || !util::ascii_equal_ignoring_case(code.substr(0, word.size()), word)) {
    return std::nullopt;
  }
  code.remove_prefix(word.size());
  const auto space = code.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto uidvalidity = providers::imap::read_number(code.substr(0, space));
  const auto uid = providers::imap::read_number(code.substr(space + 1));
  // Half a pair is useless for an email id, so one unreadable number drops both and ext_append
  // falls back to searching.
  if (!uidvalidity || !uid) return std::nullopt;
  return std::make_pair(*uidvalidity, *uid);
}

// The folder's UIDVALIDITY when it still is the one of the id; nothing when
// the folder was re-created since (the UID names another message now).
util::Result<bool> same_folder(offline::OfflineStore& store, providers::account::ExtSession& session,
                               const std::string& folder, const EmailId& id) {
  // The call also has a lasting effect its callers rely on: it selects the folder that their later
  // UID STORE, MOVE and EXPUNGE work in. Keep it ahead of those commands.
  auto uidvalidity = select_folder(store, session, folder);
  if (!uidvalidity) return util::Failure{uidvalidity.failure()};
  return uidvalidity.value() == id.uidvalidity;
}

// The UIDVALIDITY and UID a target folder gave the one message of a COPY or
// MOVE: "COPYUID <uidvalidity> <source uid> <target uid>".
std::optional<std::pair<std::uint32_t, std::uint32_t>> copy_uid(std::string_view code) {
  // For "COPYUID 7 15 42" the first space ends the UIDVALIDITY 7 and the second ends the source
  // UID 15, which is skipped because the caller already knows it. The result is 7 and 42, in the
  // same order as append_uid gives them, ready for email_id.
  constexpr std::string_view word = "COPYUID ";
  if (code.size() < word.size() || !util::ascii_equal_ignoring_case(code.substr(0, word.size()), word)) {
    return std::nullopt;
  }
  code.remove_prefix(word.size());
  const auto first = code.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = code.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto uidvalidity = providers::imap::read_number(code.substr(0, first));
  const auto uid = providers::imap::read_number(code.substr(second + 1));
  if (!uidvalidity || !uid) return std::nullopt;
  return std::make_pair(*uidvalidity, *uid);
}

// What a move did: whether the message was there to move, and where the
// target put it when the server said so (UIDPLUS).
struct Moved {
  // Starts as true and is set from the server's answers only on the UID MOVE route.
  bool found = true;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target;
};

// Looks in both places a server may put the code: COPY carries it in the tagged OK, MOVE usually
// in an untagged OK sent before the removals. The tagged answer wins when both have one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> copy_uid_of(
    const std::vector<providers::imap::Response>& untagged, const providers::imap::Response& tagged) {
  if (auto named = copy_uid(tagged.code)) return named;
  for (const providers::imap::Response& response : untagged) {
    if (response.status != providers::imap::Status::ok) continue;
    if (auto named = copy_uid(response.code)) return named;
  }
  return std::nullopt;
}

// Whether an untagged response reports a removed message ("* n EXPUNGE" or
// "* VANISHED …").
bool reports_removal(const providers::imap::Response& response) {
  // A line with a status such as OK or NO carries free text, which could begin with the same
  // words, so only plain data lines count.
  if (response.status != providers::imap::Status::none) return false;
  const std::string_view text = response.text;
  const auto space = text.find(' ');
  // In "12 EXPUNGE" the word comes after the message number, so the text after the first space is
  // compared. Without a space this part is empty and cannot match.
  const std::string_view second = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  return util::ascii_equal_ignoring_case(text.substr(0, std::min(text.size(), std::size_t{9})), "VANISHED ") ||
         util::ascii_equal_ignoring_case(second.substr(0, std::min(second.size(), std::size_t{7})), "EXPUNGE");
}

// Moves one message out of the selected folder with UID MOVE, or else with COPY, the deleted flag
// and UID EXPUNGE. The source folder must be selected already and the target name must come
// quoted, since both go into the command as they are.
util::Result<Moved> move_message(offline::OfflineStore& store, providers::account::ExtSession& session,
                                 std::uint32_t uid, const std::string& quoted_target) {
  const std::string uid_text = std::to_string(uid);
  auto imap = imap_session(store, session);
  if (!imap) return util::Failure{imap.failure()};
  std::vector<providers::imap::Response> untagged;
  auto answer = imap.value()->command("UID MOVE " + uid_text + " " + quoted_target, &untagged);
  // A NO or BAD comes back as a value with its status, and a lost connection as a failure. Both
  // fall through to the COPY route below.
  if (answer && answer.value().status == providers::imap::Status::ok) {
    Moved moved;
    moved.target = copy_uid_of(untagged, answer.value());
    // Neither a new place nor a removal: the UID named no message (a server
    // answers such a MOVE with a plain OK).
    moved.found = moved.target.has_value() || std::any_of(untagged.begin(), untagged.end(), reports_removal);
    return moved;
  }
  // Any failure of MOVE (unknown command included) takes the long way.
  auto connection = imap_session(store, session);
  if (!connection) return util::Failure{connection.failure()};
  std::vector<providers::imap::Response> copy_untagged;
  auto copied = connection.value()->command("UID COPY " + uid_text + " " + quoted_target, &copy_untagged);
  if (!copied) return util::Failure{providers::imap::imap_error_text(copied.failure())};
  // The spelling matters beyond the message itself: jmap_ext_execute compares the failure text
  // with the words of the connection's last refusal to tell a server's answer from a broken
  // connection. A code OVERQUOTA with the text "Mailbox full" becomes "[OVERQUOTA] Mailbox full"
  // before imap_error_text.
  if (const providers::imap::Response& refused = copied.value(); refused.status != providers::imap::Status::ok) {
    // The server's words of the NO or BAD, as a run_command failure gives them.
    return util::Failure{providers::imap::imap_error_text(
        refused.code.empty() ? refused.text : "[" + refused.code + "] " + refused.text)};
  }
  Moved moved;
  moved.target = copy_uid_of(copy_untagged, copied.value());
  // The original is marked only after the copy has succeeded. In the other order a refused COPY
  // would leave the message deleted with no copy anywhere.
  if (auto deleted = ext_store_flags(store, session, uid, "+FLAGS.SILENT (\\Deleted)"); !deleted) {
    return util::Failure{deleted.failure()};
  }
  // UID EXPUNGE takes out this one message. A plain EXPUNGE would also remove whatever other
  // clients have marked as deleted in the folder.
  if (auto expunged = run_command(store, session, "UID EXPUNGE " + uid_text); !expunged) {
    return util::Failure{expunged.failure()};
  }
  return moved;
}

}  // namespace

std::string keyword_flag(std::string_view keyword) {
  // The comparison is exact, so "$Seen" in another case is not the system flag and passes through
  // the filter below as a keyword of its own.
  if (keyword == "$seen") return "\\Seen";
  if (keyword == "$draft") return "\\Draft";
  if (keyword == "$flagged") return "\\Flagged";
  if (keyword == "$answered") return "\\Answered";
  std::string flag;
  for (const char c : keyword) {
    const auto b = static_cast<unsigned char>(c);
    // The cast keeps bytes of 128 and above from turning negative where char is signed. Spaces,
    // control characters and the bytes of non-ASCII letters are dropped, not replaced.
    if (b < 33 || b > 126) continue;
    // These characters would end or break a flag in an IMAP command. "a b(c)" becomes "abc", and
    // "\Seen" becomes "Seen", so a keyword cannot set a system flag by spelling it out.
    if (std::string_view("(){%*\"\\]").find(c) != std::string_view::npos) continue;
    flag.push_back(c);
  }
  return flag;
}

// Callers pass a null value when the request has no keywords; that and any other non-object give
// "()".
std::string keyword_flags(const json& keywords) {
  std::vector<std::string> flags;
  if (keywords.is_object()) {
    for (const auto& [keyword, value] : keywords.items()) {
      // Only the JSON value true sets a keyword. False, null and the number 1 are all passed over.
      if (value != true) continue;
      std::string flag = keyword_flag(keyword);
      if (!flag.empty()) flags.push_back(std::move(flag));
    }
  }
  return joined_flags(flags);
}

// The UID only has a meaning in the selected folder, so the caller must have selected the right
// one first. The expression is the item and its list, such as "+FLAGS.SILENT (\Deleted)", and is
// sent unchanged.
util::Result<bool> ext_store_flags(offline::OfflineStore& store, providers::account::ExtSession& session,
                                   std::uint32_t uid, std::string_view expression) {
  auto stored = run_command(store, session, "UID STORE " + std::to_string(uid) + " " + std::string(expression));
  if (!stored) return util::Failure{stored.failure()};
  return true;
}

util::Result<std::string> ext_append(offline::OfflineStore& store, providers::account::ExtSession& session,
                                     std::string_view folder, std::string_view flags, std::string_view message) {
  auto quoted = quoted_name(folder);
  if (!quoted) return util::Failure{quoted.failure()};
  // Selecting the target serves the fallback at the end: it gives the UIDVALIDITY for the id and
  // makes UID SEARCH look in this folder.
  auto selected = select_folder(store, session, folder);
  if (!selected) return util::Failure{selected.failure()};
  std::uint32_t uidvalidity = selected.value();
  // This has to be asked before the APPEND, so that the number is a lower bound for the new
  // message's UID. Asked afterwards it would already lie past it.
  auto status = run_command(store, session, "STATUS " + quoted.value() + " (UIDNEXT)");
  if (!status) return util::Failure{status.failure()};
  // If the server names no UIDNEXT, the search below starts at 1 and so covers the whole folder.
  std::uint32_t next_uid = 1;
  for (const providers::imap::Response& response : status.value()) {
    if (auto entry = providers::imap::read_status(response); entry && entry->uidnext) next_uid = *entry->uidnext;
  }
  auto imap = imap_session(store, session);
  if (!imap) return util::Failure{imap.failure()};
  // The message goes as a literal, whose length is announced ahead, so its line breaks and quotes
  // need no escaping.
  auto appended = imap.value()->run_with_literal("APPEND " + quoted.value() + " " + std::string(flags), message);
  if (!appended) return util::Failure{appended.failure()};
  // The server names the new UID itself; counting from UIDNEXT would take a
  // mail delivered in between for ours.
  if (auto named = append_uid(appended.value().code)) return email_id(folder, named->first, named->second);
  // Gives the server the occasion to announce the new message to this connection, so that the
  // search can see it.
  if (auto noop = run_command(store, session, "NOOP"); !noop) return util::Failure{noop.failure()};
  // In IMAP the range "50:*" also matches the highest existing UID when that is below 50, so an
  // answer can hold a number smaller than the one asked for.
  auto found = run_command(store, session, "UID SEARCH UID " + std::to_string(next_uid) + ":*");
  if (!found) return util::Failure{found.failure()};
  std::uint32_t uid = next_uid;
  bool any = false;
  for (const providers::imap::Response& response : found.value()) {
    if (auto numbers = providers::imap::read_search(response)) {
      for (const std::uint32_t number : *numbers) {
        // The first number replaces the starting guess and later ones only raise it. With a
        // UIDNEXT of 50, the answers 50 and 51 give 51, while a lone 48 gives 48, which a plain
        // maximum with the guess would hide. Without any number the guess of 50 stands.
        uid = any ? std::max(uid, number) : number;
        any = true;
      }
    }
  }
  return email_id(folder, uidvalidity, uid);
}

namespace {

// Builds one message and appends it. True means the item has been dealt with, also when it was
// rejected into not_created; a Failure means that loading a blob or appending went wrong.
util::Result<bool> create_one(offline::OfflineStore& store, providers::account::ExtSession& session,
                              const std::string& creation_id, const json& email, BatchMaps& maps, json& created,
                              json& not_created) {
  // The attachments are loaded before the build because the callback given to build_message can
  // only hand over bytes or nothing. A failed load would otherwise look the same as a missing
  // blob.
  std::map<std::string, util::Bytes> blobs;
  if (const json* attachments = util::json_member(email, "attachments");
      attachments != nullptr && attachments->is_array()) {
    for (const json& attachment : *attachments) {
      const json* blob_id = util::json_member(attachment, "blobId");
      if (blob_id == nullptr || !blob_id->is_string()) continue;
      auto loaded = ext_blob_bytes(store, session, blob_id->get<std::string>());
      if (!loaded) return util::Failure{loaded.failure()};
      // A blob that does not exist is left out of the map without an error here. The callback then
      // answers nothing for its id, and build_message decides what that means.
      if (loaded.value())
        blobs[blob_id->get<std::string>()] = util::Bytes(loaded.value()->begin(), loaded.value()->end());
    }
  }
  auto built = mime::build_message(email, [&blobs](const std::string& id) -> std::optional<util::Bytes> {
    const auto found = blobs.find(id);
    if (found == blobs.end()) return std::nullopt;
    return found->second;
  });
  // Nothing has been sent yet at this point, so a message that cannot be built costs only its own
  // creation and the others go on.
  if (!built) {
    not_created[creation_id] = set_error("invalidProperties", built.failure());
    return true;
  }
  const std::string message(built.value().begin(), built.value().end());
  const json* keywords = util::json_member(email, "keywords");
  auto id =
      ext_append(store, session, create_target(session, email), keyword_flags(keywords ? *keywords : json()), message);
  if (!id) return util::Failure{id.failure()};
  // Set directly after the append, before anything else can fail: from here a repeated batch would
  // store the message a second time.
  maps.server_changed = true;
  // The email id serves as blob id and thread id too, so a new message starts as a thread of its
  // own.
  created[creation_id] = {
      {"blobId", id.value()}, {"id", id.value()}, {"size", message.size()}, {"threadId", id.value()}};
  maps.created_ids[creation_id] = id.value();
  maps.created_messages[id.value()] = message;
  return true;
}

// The flag and move changes of one patch.
struct PatchSteps {
  // Holds the finished flag list. An empty optional means the patch leaves the keywords alone,
  // while "()" means it removes them all.
  std::optional<std::string> replacement;
  std::vector<std::string> to_set;
  std::vector<std::string> to_clear;
  std::optional<std::string> target;
};

// Only sorts the patch into steps and sends nothing. {"keywords/$seen": true, "keywords/work":
// null, "mailboxIds/B": true} gives \Seen to set, work to clear and B as the target. Paths it does
// not know are ignored.
PatchSteps read_patch(const json& patch, const std::string& current_mailbox) {
  PatchSteps steps;
  if (!patch.is_object()) return steps;
  for (const auto& [path, value] : patch.items()) {
    if (path == "keywords") {
      steps.replacement = keyword_flags(value);
    } else if (path.starts_with("keywords/")) {
      // 9 is the length of "keywords/". A keyword with no usable character gives an empty flag and
      // is skipped, since an empty entry would spoil the flag list.
      std::string flag = keyword_flag(std::string_view(path).substr(9));
      if (flag.empty()) continue;
      (value == true ? steps.to_set : steps.to_clear).push_back(std::move(flag));
    } else if (path.starts_with("mailboxIds/")) {
      // 11 is the length of "mailboxIds/". Taking a mailbox away needs no step of its own: a
      // message lies in one folder, and moving it to the target removes it from the old one.
      if (value == true) steps.target = path.substr(11);
    } else if (path == "mailboxIds" && value.is_object()) {
      // The full form names all mailboxes the message should be in. The first one that is not its
      // present folder becomes the target; if only the present one is named, the message stays
      // where it is.
      steps.target.reset();
      for (const auto& [id, unused] : value.items()) {
        if (id != current_mailbox) {
          steps.target = id;
          break;
        }
      }
    }
  }
  return steps;
}

util::Result<bool> update_one(offline::OfflineStore& store, providers::account::ExtSession& session,
                              const std::string& key, const json& patch, const BatchMaps& maps, json& updated,
                              json& not_updated) {
  // A key such as "#c1" refers to a creation of the same batch and is looked up as "c1".
  std::string_view rest = key;
  while (rest.starts_with('#')) rest.remove_prefix(1);
  const auto created = maps.created_ids.find(std::string(rest));
  // A key that matches no creation is taken as an email id unchanged. The answer is filed under
  // this resolved id, not under the "#c1" the request used.
  const std::string id = created != maps.created_ids.end() ? created->second : key;
  const std::optional<EmailId> parsed = parse_email_id(id);
  if (!parsed) {
    not_updated[id] = set_error("serverFail", "unbekannte Kennung");
    return true;
  }
  const std::optional<std::string> folder = folder_of(session, parsed->mailbox_id);
  if (!folder) {
    not_updated[id] = set_error("serverFail", "unbekannter Ordner");
    return true;
  }
  // Selects the folder for all the steps below and makes sure the UID still means the same
  // message.
  auto same = same_folder(store, session, *folder, *parsed);
  if (!same) return same;
  if (!same.value()) {
    not_updated[id] = set_error("notFound", "unbekannte Kennung");
    return true;
  }
  const PatchSteps steps = read_patch(patch, parsed->mailbox_id);
  // The full replacement goes first, so that single keywords set or cleared by the same patch
  // apply on top of it and are not overwritten.
  if (steps.replacement) {
    if (auto done = ext_store_flags(store, session, parsed->uid, "FLAGS.SILENT " + *steps.replacement); !done)
      return done;
  }
  if (!steps.to_set.empty()) {
    if (auto done = ext_store_flags(store, session, parsed->uid, "+FLAGS.SILENT " + joined_flags(steps.to_set));
        !done) {
      return done;
    }
  }
  if (!steps.to_clear.empty()) {
    if (auto done = ext_store_flags(store, session, parsed->uid, "-FLAGS.SILENT " + joined_flags(steps.to_clear));
        !done) {
      return done;
    }
  }
  // The move comes last because the UID is valid only in the old folder; once the message has
  // left, the flag commands above would no longer reach it.
  if (steps.target) {
    const std::optional<std::string> target = folder_of(session, *steps.target);
    if (!target) {
      not_updated[id] = set_error("serverFail", "unbekannter Zielordner");
      return true;
    }
    auto quoted = quoted_name(*target);
    if (!quoted) return util::Failure{quoted.failure()};
    auto moved = move_message(store, session, parsed->uid, quoted.value());
    if (!moved) return util::Failure{moved.failure()};
    if (!moved.value().found) {
      not_updated[id] = set_error("notFound", "unbekannte Kennung");
      return true;
    }
    // The mail's id names its folder and UID, so a move gives it a new one:
    // the answer tells the page where the mail is now, when the server said.
    if (const auto& place = moved.value().target) {
      updated[id] = {{"id", email_id(*target, place->first, place->second)}};
      return true;
    }
  }
  // Null tells the client that the update was applied and there is nothing to add. A move also
  // ends here when the server did not say where it put the message.
  updated[id] = nullptr;
  return true;
}

// Works like update_one, but an id that cannot be read or whose folder is unknown counts as
// notFound, as the message is out of reach either way.
util::Result<bool> destroy_one(offline::OfflineStore& store, providers::account::ExtSession& session,
                               const std::string& id, json& destroyed, json& not_destroyed) {
  const std::optional<EmailId> parsed = parse_email_id(id);
  if (!parsed) {
    not_destroyed[id] = set_error("notFound", "unbekannte Kennung");
    return true;
  }
  const std::optional<std::string> folder = folder_of(session, parsed->mailbox_id);
  if (!folder) {
    not_destroyed[id] = set_error("notFound", "unbekannter Ordner");
    return true;
  }
  auto same = same_folder(store, session, *folder, *parsed);
  if (!same) return same;
  // A folder made anew under the old name: the UID is someone else's mail.
  if (!same.value()) {
    not_destroyed[id] = set_error("notFound", "unbekannte Kennung");
    return true;
  }
  if (auto deleted = ext_store_flags(store, session, parsed->uid, "+FLAGS.SILENT (\\Deleted)"); !deleted)
    return deleted;
  // Expunging by UID leaves other messages with the deleted flag in place. The id is reported as
  // destroyed only once both commands have succeeded.
  if (auto expunged = run_command(store, session, "UID EXPUNGE " + std::to_string(parsed->uid)); !expunged) {
    return util::Failure{expunged.failure()};
  }
  destroyed.push_back(id);
  return true;
}

}  // namespace

util::Result<json> ext_email_set(offline::OfflineStore& store, providers::account::ExtSession& session,
                                 const json& args, BatchMaps& maps) {
  // The mailbox list must be there first, because create_target reads it and the ids of folders
  // are resolved through the session.
  if (auto listed = ensure_mailboxes(store, session); !listed) return util::Failure{listed.failure()};
  SetOutcome outcome;
  if (const json* create = util::json_member(args, "create"); create != nullptr && create->is_object()) {
    for (const auto& [creation_id, email] : create->items()) {
      // A Failure drops the outcome gathered so far and ends the call, which is why a problem with
      // a single item is written to the outcome instead.
      if (auto done = create_one(store, session, creation_id, email, maps, outcome.created, outcome.not_created);
          !done) {
        return util::Failure{done.failure()};
      }
    }
  }
  // Runs after the creations so that their ids are already in the maps when update_one looks up a
  // "#" key.
  if (const json* update = util::json_member(args, "update"); update != nullptr && update->is_object()) {
    for (const auto& [key, patch] : update->items()) {
      if (auto done = update_one(store, session, key, patch, maps, outcome.updated, outcome.not_updated); !done) {
        return util::Failure{done.failure()};
      }
    }
  }
  if (const json* destroy = util::json_member(args, "destroy"); destroy != nullptr && destroy->is_array()) {
    for (const json& id : *destroy) {
      if (!id.is_string()) continue;
      if (auto done = destroy_one(store, session, id.get<std::string>(), outcome.destroyed, outcome.not_destroyed);
          !done) {
        return util::Failure{done.failure()};
      }
    }
  }
  return set_response(session.account.id, std::move(outcome));
}

util::Result<json> ext_email_import(offline::OfflineStore& store, providers::account::ExtSession& session,
                                    const json& args, BatchMaps& maps) {
  if (auto listed = ensure_mailboxes(store, session); !listed) return util::Failure{listed.failure()};
  json created = json::object();
  json not_created = json::object();
  if (const json* emails = util::json_member(args, "emails"); emails != nullptr && emails->is_object()) {
    for (const auto& [creation_id, object] : emails->items()) {
      const json* blob = util::json_member(object, "blobId");
      const std::string blob_id = blob != nullptr && blob->is_string() ? blob->get<std::string>() : "";
      auto loaded = ext_blob_bytes(store, session, blob_id);
      if (!loaded) return util::Failure{loaded.failure()};
      // The load itself worked but there is no such blob: only this import is turned down, whereas
      // a failed load above ends the call.
      if (!loaded.value()) {
        not_created[creation_id] = {{"type", "blobNotFound"}};
        continue;
      }
      const std::string& bytes = *loaded.value();
      // An import without a known mailbox goes to the inbox, unlike a creation, which looks for
      // the drafts folder first.
      std::string folder = "INBOX";
      if (const json* ids = util::json_member(object, "mailboxIds");
          ids != nullptr && ids->is_object() && !ids->empty()) {
        if (auto known = folder_of(session, ids->begin().key())) folder = *known;
      }
      const json* keywords = util::json_member(object, "keywords");
      auto id = ext_append(store, session, folder, keyword_flags(keywords ? *keywords : json()), bytes);
      // Here a failed append is charged to the one message and the loop goes on, while create_one
      // passes it up and ends the call.
      if (!id) {
        not_created[creation_id] = set_error("serverFail", id.failure());
        continue;
      }
      maps.server_changed = true;
      // The stored blob is given up only after the server has the message. The bytes used below
      // belong to the loaded result, so deleting the blob does not touch them.
      offline::delete_blob(store, blob_id);
      created[creation_id] = {
          {"blobId", id.value()}, {"id", id.value()}, {"size", bytes.size()}, {"threadId", id.value()}};
      maps.created_ids[creation_id] = id.value();
      maps.created_messages[id.value()] = bytes;
    }
  }
  // Both states are the same constant, as no history of changes is kept from which a client could
  // ask for differences.
  return json{{"accountId", session.account.id},
              {"created", std::move(created)},
              {"newState", "1"},
              {"notCreated", std::move(not_created)},
              {"oldState", "1"}};
}

}  // namespace providers::jmap
