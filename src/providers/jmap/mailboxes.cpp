/*
 * Lists an account's IMAP folders and answers the JMAP mailbox calls from that list. LIST
 * responses go through mailbox_entries into session.mailboxes, a map keyed by the hash of the raw
 * folder name, which the other functions use to get from a JMAP id back to a folder. mailbox_get
 * refreshes the map first, while mailbox_query and mailbox_set accept the one already there.
 * mailbox_set then runs its creates, updates and destroys against that map and lists again at the
 * end, so the map must not be replaced in between.
 */
#include "providers/jmap/mailboxes.hpp"

#include <array>
#include <set>

#include "providers/jmap/connection.hpp"
#include "providers/jmap/ids.hpp"
#include "providers/jmap/set_result.hpp"
#include "providers/imap/utf7.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace providers::jmap {
namespace {

using nlohmann::json;
using providers::account::MailboxEntry;

struct RoleNames {
  const char* role;
  std::vector<std::string_view> names;
};

// Candidates are compared with a name already in lower case, so each entry must be lower case too,
// with non-ASCII letters as UTF-8 bytes. A hex escape swallows the hex digits after it: a letter
// from a to f right behind one would need a split literal.
const std::array<RoleNames, 5>& role_names() {
  static const std::array<RoleNames, 5> table = {{
      {"sent",
       {"sent", "gesendet", "verzonden", "sent items", "sent messages", "gesendete objekte", "gesendete elemente"}},
      {"drafts", {"draft", "drafts", "entw\xC3\xBCrfe", "entwuerfe", "concepten"}},
      {"trash",
       {"trash", "papierkorb", "prullenbak", "deleted items", "deleted messages", "gel\xC3\xB6schte elemente"}},
      {"junk", {"junk", "spam", "bulk mail", "junk e-mail", "junk-e-mail"}},
      {"archive", {"archiv", "archive", "archief"}},
  }};
  return table;
}

// A name that fails to decode is shown in its raw form, so the folder still appears.
std::string decoded(const std::string& folder) { return providers::imap::decode_folder_name(folder).value_or(folder); }

// Special-use attributes win over the name, so a folder marked \Junk is "junk" whatever it is
// called. INBOX must be the whole name, in any case. Otherwise only the last component counts, cut
// at "/" or "." whatever delimiter the server reports: "INBOX.Sent" is reduced to "sent" and gets
// that role. `attributes` must be lower case, as attribute_text returns it.
std::optional<std::string> role_of(const providers::imap::ListEntry& entry, const std::string& attributes) {
  for (const char* role : {"sent", "drafts", "trash", "junk", "archive"}) {
    if (attributes.find(role) != std::string::npos) return std::string(role);
  }
  if (entry.name.size() == 5 && util::ascii_equal_ignoring_case(entry.name, "INBOX")) return std::string("inbox");
  const std::string name = decoded(entry.name);
  const auto cut = name.find_last_of("/.");
  const std::string last = util::unicode_lower(cut == std::string::npos ? name : name.substr(cut + 1));
  for (const RoleNames& row : role_names()) {
    for (const std::string_view candidate : row.names) {
      if (last == candidate) return std::string(row.role);
    }
  }
  return std::nullopt;
}

// The space between attributes keeps a substring search from matching across the end of one and
// the start of the next. Lower case makes the search independent of the server's spelling.
std::string attribute_text(const providers::imap::ListEntry& entry) {
  std::string text;
  for (const std::string& attribute : entry.attributes) {
    if (!text.empty()) text += ' ';
    text += attribute;
  }
  return util::ascii_lower(text);
}

// Folders with a role are reported as neither deletable nor renamable; the other rights are the
// same for both kinds.
json rights(bool has_role) {
  return {{"mayAddItems", true},    {"mayCreateChild", true}, {"mayDelete", !has_role},
          {"mayReadItems", true},   {"mayRemoveItems", true}, {"mayRename", !has_role},
          {"maySetKeywords", true}, {"maySetSeen", true},     {"maySubmit", true}};
}

}  // namespace

// Works in two passes, because LIST may name a child before its parent: the first collects the
// selectable names, the second looks parents up among them. `kept` points into `listed`, which
// must stay unchanged meanwhile. A folder below an unselectable one gets no parent id, since that
// parent has no entry to refer to.
std::map<std::string, MailboxEntry> mailbox_entries(const std::vector<providers::imap::ListEntry>& listed) {
  std::vector<std::pair<const providers::imap::ListEntry*, std::string>> kept;
  std::set<std::string> names;
  for (const providers::imap::ListEntry& entry : listed) {
    std::string attributes = attribute_text(entry);
    if (attributes.find("noselect") != std::string::npos) continue;
    names.insert(entry.name);
    kept.emplace_back(&entry, std::move(attributes));
  }
  std::map<std::string, MailboxEntry> entries;
  for (const auto& [entry, attributes] : kept) {
    MailboxEntry mailbox;
    mailbox.folder = entry->name;
    mailbox.delimiter = entry->delimiter;
    std::string raw_name = entry->name;
    if (entry->delimiter && !entry->delimiter->empty()) {
      // The raw name is split before decoding, as the delimiter belongs to the server's form.
      // "Work/2024" with "/" has cut 4, which leaves the name "2024" and the parent "Work".
      // Without a delimiter the whole name is shown.
      const auto cut = entry->name.rfind(*entry->delimiter);
      if (cut != std::string::npos) {
        raw_name = entry->name.substr(cut + entry->delimiter->size());
        const std::string parent = entry->name.substr(0, cut);
        if (names.contains(parent)) mailbox.parent_id = hash_id('b', parent);
      }
    }
    mailbox.name = decoded(raw_name);
    mailbox.role = role_of(*entry, attributes);
    // The id is hashed from the raw name, not the decoded one, so that it equals the parent ids
    // above and the id mailbox_set returns for a new folder.
    entries[hash_id('b', entry->name)] = std::move(mailbox);
  }
  return entries;
}

// The session's map is replaced only after LIST has succeeded; a failed command returns before
// that assignment.
util::Result<bool> ext_list_mailboxes(offline::OfflineStore& store, providers::account::ExtSession& session) {
  auto responses = run_command(store, session, "LIST \"\" \"*\"");
  if (!responses) return util::Failure{responses.failure()};
  std::vector<providers::imap::ListEntry> listed;
  for (const providers::imap::Response& response : responses.value()) {
    if (auto entry = providers::imap::read_list(response)) listed.push_back(std::move(*entry));
  }
  session.mailboxes = mailbox_entries(listed);
  return true;
}

// An empty map counts as not listed yet, so an account without selectable folders sends LIST on
// each call.
util::Result<bool> ensure_mailboxes(offline::OfflineStore& store, providers::account::ExtSession& session) {
  if (!session.mailboxes.empty()) return true;
  return ext_list_mailboxes(store, session);
}

// Sends one STATUS for each wanted folder, so the cost grows with the number of folders, and the
// first failure ends the whole call.
util::Result<json> mailbox_get(offline::OfflineStore& store, providers::account::ExtSession& session,
                               const json& args) {
  if (auto listed = ext_list_mailboxes(store, session); !listed) return util::Failure{listed.failure()};
  // No "ids" array means all mailboxes; an empty array means none. That is why `wanted` is
  // optional and not just an empty set.
  std::optional<std::set<std::string>> wanted;
  if (args.is_object() && args.contains("ids") && args["ids"].is_array()) {
    wanted.emplace();
    for (const json& id : args["ids"]) {
      if (id.is_string()) wanted->insert(id.get<std::string>());
    }
  }
  json list = json::array();
  std::size_t position = 0;
  for (const auto& [id, entry] : session.mailboxes) {
    // Counted before the filter below, so a mailbox gets the same sortOrder whether it is asked
    // for alone or with all others. At index 3 it is 3 with a role and 103 without, which puts
    // role folders first in ordinary lists.
    const std::size_t i = position++;
    if (wanted && !wanted->contains(id)) continue;
    auto name = quoted_name(entry.folder);
    if (!name) return util::Failure{name.failure()};
    auto responses = run_command(store, session, "STATUS " + name.value() + " (MESSAGES UNSEEN)");
    if (!responses) return util::Failure{responses.failure()};
    std::uint32_t messages = 0;
    std::uint32_t unseen = 0;
    for (const providers::imap::Response& response : responses.value()) {
      if (auto status = providers::imap::read_status(response)) {
        messages = status->messages.value_or(0);
        unseen = status->unseen.value_or(0);
      }
    }
    const bool has_role = entry.role.has_value();
    list.push_back({{"id", id},
                    {"isSubscribed", true},
                    {"myRights", rights(has_role)},
                    {"name", entry.name},
                    {"parentId", entry.parent_id ? json(*entry.parent_id) : json(nullptr)},
                    {"role", has_role ? json(*entry.role) : json(nullptr)},
                    {"sortOrder", has_role ? i : i + 100},
                    {"totalEmails", messages},
                    {"unreadEmails", unseen}});
  }
  return json{
      {"accountId", session.account.id}, {"list", std::move(list)}, {"notFound", json::array()}, {"state", "1"}};
}

util::Result<json> mailbox_query(offline::OfflineStore& store, providers::account::ExtSession& session,
                                 const json& args) {
  if (auto listed = ensure_mailboxes(store, session); !listed) return util::Failure{listed.failure()};
  std::optional<std::string> role;
  if (args.is_object() && args.contains("filter") && args["filter"].is_object()) {
    const json& filter = args["filter"];
    if (filter.contains("role") && filter["role"].is_string()) role = filter["role"].get<std::string>();
  }
  json ids = json::array();
  for (const auto& [id, entry] : session.mailboxes) {
    // A folder without a role never equals a requested one, so it is returned only when no role is
    // asked for.
    if (!role || entry.role == role) ids.push_back(id);
  }
  // Taken before `ids` is moved into the answer, as the moved-from array no longer has its size.
  const std::size_t total = ids.size();
  return json{{"accountId", session.account.id},
              {"canCalculateChanges", false},
              {"ids", std::move(ids)},
              {"position", 0},
              {"queryState", "1"},
              {"total", total}};
}

// Problems with a single object go into `outcome` under its id and the loops carry on; only a
// failed listing makes the whole call fail.
util::Result<json> mailbox_set(offline::OfflineStore& store, providers::account::ExtSession& session,
                               const json& args) {
  if (auto listed = ensure_mailboxes(store, session); !listed) return util::Failure{listed.failure()};
  SetOutcome outcome;
  // Must be a const json that outlives `create` and `update`: with the same type on both sides,
  // the conditionals bind to args or to this object without a copy. The contains checks come first
  // because operator[] on a const json needs an existing key.
  const json empty = json::object();
  const json& create =
      args.is_object() && args.contains("create") && args["create"].is_object() ? args["create"] : empty;
  const json& update =
      args.is_object() && args.contains("update") && args["update"].is_object() ? args["update"] : empty;

  // A command whose folder names fail to quote is refused before it is sent.
  const auto folder_command = [&](const std::string& verb,
                                  const std::vector<std::string>& folders) -> util::Result<bool> {
    std::string command = verb;
    for (const std::string& folder : folders) {
      auto name = quoted_name(folder);
      if (!name) return util::Failure{name.failure()};
      command += " " + name.value();
    }
    auto done = run_command(store, session, command);
    if (!done) return util::Failure{done.failure()};
    return true;
  };
  // The page's names are UTF-8; IMAP wants modified UTF-7. A line break in
  // a name is refused as the quoting function refuses it in a sent name.
  const auto encoded = [](const std::string& name) -> util::Result<std::string> {
    std::optional<std::string> text = providers::imap::encode_folder_name(name);
    if (!text) return util::Failure{std::string(unusable_name)};
    return std::move(*text);
  };

  for (const auto& [creation_id, object] : create.items()) {
    const std::string name = object.is_object() && object.contains("name") && object["name"].is_string()
                                 ? object["name"].get<std::string>()
                                 : "";
    auto encoded_name = encoded(name);
    if (!encoded_name) {
      outcome.not_created[creation_id] = set_error("invalidProperties", encoded_name.failure());
      continue;
    }
    std::string full = encoded_name.value();
    if (object.is_object() && object.contains("parentId") && object["parentId"].is_string()) {
      const auto parent = session.mailboxes.find(object["parentId"].get<std::string>());
      if (parent != session.mailboxes.end()) {
        // The parent's folder is already in the server's encoding, so only the new part was
        // encoded. Parent "Work" with delimiter "/" and name "2024" gives "Work/2024".
        full = parent->second.folder + parent->second.delimiter.value_or("/") + full;
      }
    }
    if (auto done = folder_command("CREATE", {full})) {
      outcome.created[creation_id] = {{"id", hash_id('b', full)}};
    } else {
      outcome.not_created[creation_id] = set_error("invalidProperties", done.failure());
    }
  }
  for (const auto& [id, patch] : update.items()) {
    const auto found = session.mailboxes.find(id);
    if (found == session.mailboxes.end()) {
      outcome.not_updated[id] = set_error("notFound");
      continue;
    }
    if (!patch.is_object() || !patch.contains("name") || !patch["name"].is_string()) {
      outcome.updated[id] = nullptr;
      continue;
    }
    const MailboxEntry& entry = found->second;
    const std::string delimiter = entry.delimiter.value_or("/");
    // Searching for an empty delimiter would match at the end of the name and glue the new name
    // onto the old one, so that case is treated as a folder without a parent.
    const auto cut = delimiter.empty() ? std::string::npos : entry.folder.rfind(delimiter);
    auto encoded_name = encoded(patch["name"].get<std::string>());
    if (!encoded_name) {
      outcome.not_updated[id] = set_error("invalidProperties", encoded_name.failure());
      continue;
    }
    const std::string& new_name = encoded_name.value();
    // A rename changes only the last component and keeps the parent: for "Work/2024" cut is 4, the
    // first 5 characters "Work/" stay, and "2025" gives "Work/2025". Since ids are hashes of
    // names, the folder has a different id after the next listing.
    const std::string full =
        cut == std::string::npos ? new_name : entry.folder.substr(0, cut + delimiter.size()) + new_name;
    if (auto done = folder_command("RENAME", {entry.folder, full})) {
      outcome.updated[id] = nullptr;
    } else {
      outcome.not_updated[id] = set_error("invalidProperties", done.failure());
    }
  }
  if (args.is_object() && args.contains("destroy") && args["destroy"].is_array()) {
    for (const json& id_value : args["destroy"]) {
      if (!id_value.is_string()) continue;
      const std::string id = id_value.get<std::string>();
      const auto found = session.mailboxes.find(id);
      if (found == session.mailboxes.end()) {
        outcome.not_destroyed[id] = set_error("notFound");
        continue;
      }
      if (auto done = folder_command("DELETE", {found->second.folder})) {
        outcome.destroyed.push_back(id);
      } else {
        outcome.not_destroyed[id] = set_error("mailboxHasEmail", done.failure());
      }
    }
  }
  // Comes last because the loops above look ids up in the map and hold references into it.
  // Afterwards the session knows the new names and ids.
  if (auto listed = ext_list_mailboxes(store, session); !listed) return util::Failure{listed.failure()};
  return set_response(session.account.id, std::move(outcome));
}

}  // namespace providers::jmap
