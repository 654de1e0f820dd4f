/*
 * Builds JMAP Email objects from IMAP FETCH data and the raw message. email_get groups the
 * requested ids by mailbox, selects each folder once, fetches the metadata and then puts the
 * answer together in the order of the request. imap_to_jmap_email turns one message into JSON:
 * flags, date and size come from FETCH, the rest from parsing the bytes, and a property list trims
 * the result at the end. Whole messages come through ext_fetch_message and its cache; without body
 * properties the first 64 KiB of each message have to do. Thread ids found on the way are
 * collected in session.threads.
 */
#include "providers/jmap/email.hpp"

#include <algorithm>
#include <map>

#include "providers/jmap/blobs.hpp"
#include "providers/jmap/connection.hpp"
#include "providers/jmap/ids.hpp"
#include "providers/jmap/mailboxes.hpp"
#include "providers/imap/data.hpp"
#include "messagefile/mime_view.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace providers::jmap {
namespace {

using messagefile::MimeView;
using nlohmann::json;

constexpr std::size_t preview_length = 256;

// IMAP flags are case-insensitive, so the system flags are compared in lower case, while other
// flags keep their spelling. "\Seen", "\Recent" and "$Forwarded" give {"$seen": true,
// "$Forwarded": true}. \Recent and \Deleted have no JMAP keyword and are dropped.
json keywords_of(const std::vector<std::string>& flags) {
  json keywords = json::object();
  for (const std::string& flag : flags) {
    const std::string lower = util::ascii_lower(flag);
    if (lower == "\\recent" || lower == "\\deleted") continue;
    if (lower == "\\seen") {
      keywords["$seen"] = true;
    } else if (lower == "\\draft") {
      keywords["$draft"] = true;
    } else if (lower == "\\flagged") {
      keywords["$flagged"] = true;
    } else if (lower == "\\answered") {
      keywords["$answered"] = true;
    } else {
      keywords[flag] = true;
    }
  }
  return keywords;
}

// A missing text becomes an explicit null, so the member is still there for the client.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Null when address_header gives nothing, which stays distinct from an empty array.
json address_list(const MimeView& view, const char* header) {
  const auto addresses = messagefile::address_header(view, header);
  if (!addresses) return nullptr;
  json list = json::array();
  for (const messagefile::MailAddress& address : *addresses) {
    list.push_back({{"email", address.email}, {"name", optional_text(address.name)}});
  }
  return list;
}

json id_list(const MimeView& view, const char* header) {
  const auto ids = messagefile::id_list_header(view, header);
  if (!ids) return nullptr;
  return json(*ids);
}

// `index` is the place in the view's flat part list, and message_part uses the same count when the
// blob is downloaded. Part 2 of message "m" gets blobId "m~2" and partId "2", and the partId is
// also its key in bodyValues. The size counts the bytes part_content returns, which are the ones
// the download serves.
json part_object(std::string_view email_id, const MimeView& view, std::size_t index) {
  if (index >= view.parts().size()) return nullptr;
  GMimeObject* part = view.parts()[index];
  return {{"blobId", std::string(email_id) + "~" + std::to_string(index)},
          {"cid", optional_text(messagefile::part_content_id(part))},
          {"disposition", optional_text(messagefile::part_disposition(part))},
          {"name", optional_text(messagefile::part_file_name(part))},
          {"partId", std::to_string(index)},
          {"size", messagefile::part_content(part).size()},
          {"type", messagefile::part_content_type(part)}};
}

json part_list(std::string_view email_id, const MimeView& view, const std::vector<std::size_t>& indexes) {
  json list = json::array();
  for (const std::size_t index : indexes) {
    json object = part_object(email_id, view, index);
    // An index outside the list came back as null and is left out, so the array holds objects
    // only.
    if (!object.is_null()) list.push_back(std::move(object));
  }
  return list;
}

// A header property's name: after "header:" up to the next ":", lower-cased;
// nothing when it holds other than letters, digits, "-" and "_".
std::optional<std::string> header_property_name(std::string_view property) {
  // Skips the 7 characters of "header:", so the caller must have checked that prefix.
  // "header:X-Priority:asText" gives "x-priority".
  std::string_view rest = property.substr(7);
  rest = rest.substr(0, rest.find(':'));
  if (rest.empty()) return std::nullopt;
  for (const char c : rest) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
  }
  return util::ascii_lower(rest);
}

// Runs of white space as single blanks, the first 256 characters of the
// first text body (HTML read as text).
std::string preview_of(const MimeView& view) {
  if (view.text_body().empty()) return {};
  GMimeObject* first = view.parts()[view.text_body().front()];
  // The order matters: markup goes first and white space is collapsed next, so the limit counts
  // text the reader sees. utf8_lossy comes before the cut, which works on code points and so never
  // splits a character.
  std::string text = messagefile::part_content(first);
  if (messagefile::part_content_type(first) == "text/html") text = messagefile::html_to_text(text);
  return util::first_code_points(util::collapse_unicode_space(util::utf8_lossy(text)), preview_length);
}

// Whether a member is asked for: every member without a property list.
bool wanted(const json* properties, std::string_view key) {
  // A `properties` that is not an array counts as no list at all. Entries that are not strings
  // match nothing.
  if (properties == nullptr || !properties->is_array()) return true;
  return std::any_of(properties->begin(), properties->end(),
                     [&](const json& p) { return p.is_string() && p.get_ref<const std::string&>() == key; });
}

// The members of the body, each built only when asked for.
void add_body_members(json& email, std::string_view email_id, const MimeView& view, const json* properties) {
  const auto& parts = view.parts();
  if (wanted(properties, "preview")) email["preview"] = preview_of(view);
  // hasAttachment is worked out from the attachment list, so either property builds both; the
  // filter at the end of imap_to_jmap_email drops the one not asked for.
  if (wanted(properties, "attachments") || wanted(properties, "hasAttachment")) {
    json attachments = part_list(email_id, view, view.attachments());
    // Only "inline" parts do not count: a message whose sole attachment is an inline picture gives
    // false, and a part without a disposition gives true. This has to be read before the list is
    // moved into the email.
    const bool has_attachment = std::any_of(attachments.begin(), attachments.end(), [](const json& part) {
      return !(part["disposition"].is_string() && part["disposition"] == "inline");
    });
    email["attachments"] = std::move(attachments);
    email["hasAttachment"] = has_attachment;
  }
  if (wanted(properties, "htmlBody")) email["htmlBody"] = part_list(email_id, view, view.html_body());
  if (wanted(properties, "textBody")) email["textBody"] = part_list(email_id, view, view.text_body());
  if (wanted(properties, "bodyStructure")) {
    // The structure is flat: the multipart containers are left out, and the remaining parts stand
    // side by side under the type of the first entry. The loop keeps the original index, so partId
    // and blobId still fit.
    json sub_parts = json::array();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!messagefile::is_multipart(parts[i])) sub_parts.push_back(part_object(email_id, view, i));
    }
    email["bodyStructure"] = {
        {"subParts", std::move(sub_parts)},
        {"type", parts.empty() ? std::string("multipart/mixed") : messagefile::part_content_type(parts.front())}};
  }
  if (!wanted(properties, "bodyValues")) return;
  json values = json::object();
  // A copy of the HTML list with the text list appended. A part in both lists, such as the only
  // body of a plain mail, is met twice and gets its value once.
  std::vector<std::size_t> valued = view.html_body();
  valued.insert(valued.end(), view.text_body().begin(), view.text_body().end());
  for (const std::size_t index : valued) {
    const std::string key = std::to_string(index);
    if (values.contains(key) || messagefile::is_multipart(parts[index])) continue;
    // Bytes that are no UTF-8 show as U+FFFD and mark the value; they never
    // take the body away.
    messagefile::TextContent content = messagefile::text_content(parts[index]);
    values[key] = {
        {"isEncodingProblem", content.encoding_problem}, {"isTruncated", false}, {"value", std::move(content.text)}};
  }
  email["bodyValues"] = std::move(values);
}

}  // namespace

// `bytes` may be the whole message or just its start. When they do not parse, the object holds
// only the members below, without threadId, subject or bodies.
json imap_to_jmap_email(std::string_view email_id, std::string_view mailbox_id, const FetchedMessage& fetched,
                        std::string_view bytes, const json* properties) {
  json email = {{"blobId", email_id},
                {"id", email_id},
                {"keywords", keywords_of(fetched.flags)},
                {"mailboxIds", {{std::string(mailbox_id), true}}},
                {"receivedAt", optional_text(fetched.received)},
                {"size", fetched.size}};
  const std::optional<MimeView> view = MimeView::parse(bytes);
  if (view) {
    const json references = id_list(*view, "References");
    const json in_reply_to = id_list(*view, "In-Reply-To");
    const std::optional<std::string> message_id = messagefile::message_id(*view);
    // The thread id is a hash of the oldest known ancestor: the first reference, else the first
    // In-Reply-To, else the message's own id. A first mail "a@x" and a reply with the references
    // "a@x b@x" both hash "a@x" and so share a thread without looking each other up.
    std::string seed;
    if (references.is_array() && !references.empty() && !references[0].get<std::string>().empty()) {
      seed = references[0].get<std::string>();
    } else if (in_reply_to.is_array() && !in_reply_to.empty()) {
      seed = in_reply_to[0].get<std::string>();
    } else if (message_id) {
      seed = *message_id;
    }
    email["threadId"] = hash_id('t', seed);
    email["from"] = address_list(*view, "From");
    email["to"] = address_list(*view, "To");
    email["cc"] = address_list(*view, "Cc");
    email["bcc"] = address_list(*view, "Bcc");
    email["replyTo"] = address_list(*view, "Reply-To");
    email["subject"] = optional_text(messagefile::message_subject(*view));
    email["sentAt"] = messagefile::message_date(view->message());
    // JMAP's messageId is a list, so the single id is wrapped in an array.
    email["messageId"] = message_id ? json::array({*message_id}) : json(nullptr);
    email["inReplyTo"] = in_reply_to;
    email["references"] = references;
    add_body_members(email, email_id, *view, properties);
    if (properties != nullptr && properties->is_array()) {
      for (const json& property : *properties) {
        if (!property.is_string()) continue;
        const std::string& text = property.get_ref<const std::string&>();
        // The size test matches the 7 characters header_property_name skips.
        if (text.size() < 7 || !text.starts_with("header:")) continue;
        const std::optional<std::string> name = header_property_name(text);
        const std::optional<std::string> raw = name ? view->raw_header(*name) : std::nullopt;
        const std::string value = raw ? std::string(util::ascii_trim(*raw)) : std::string();
        // Stored under the full property text, so the filter below finds it again. A header that
        // is missing, has an unusable name or is not UTF-8 gives null; invalid bytes would make
        // the JSON library throw when the reply is written.
        email[text] = raw && util::valid_utf8(value) ? json(value) : json(nullptr);
      }
    }
  }
  // Members built above without being asked for are dropped here. The id stays in every case, as
  // JMAP requires.
  if (properties != nullptr && properties->is_array()) {
    json kept = json::object();
    for (auto& item : email.items()) {
      const std::string& key = item.key();
      const bool wanted = key == "id" || std::any_of(properties->begin(), properties->end(), [&](const json& p) {
                            return p.is_string() && p.get_ref<const std::string&>() == key;
                          });
      if (wanted) kept[key] = item.value();
    }
    email = std::move(kept);
  }
  return email;
}

util::Result<json> email_get(offline::OfflineStore& store, providers::account::ExtSession& session, const json& args) {
  // The ids below are checked against session.mailboxes, so the list has to be loaded first.
  if (auto listed = ensure_mailboxes(store, session); !listed) return util::Failure{listed.failure()};
  const json* properties = args.is_object() && args.contains("properties") ? &args["properties"] : nullptr;
  const bool properties_array = properties != nullptr && properties->is_array();
  // `bodies` decides how much is fetched: without a property array everything is wanted, so the
  // whole message is needed.
  bool bodies = !properties_array;
  if (properties_array) {
    for (const json& property : *properties) {
      // These four need the full message. A request for "subject" and "preview" alone leaves
      // `bodies` false and works from the partial fetch.
      if (property == "bodyStructure" || property == "bodyValues" || property == "htmlBody" || property == "textBody") {
        bodies = true;
      }
    }
  }

  std::vector<std::string> ids;
  if (args.is_object() && args.contains("ids") && args["ids"].is_array()) {
    for (const json& id : args["ids"]) {
      if (id.is_string()) ids.push_back(id.get<std::string>());
    }
  }
  // Ties a UID to its place in the request, so the answers can come in whatever order the server
  // likes.
  struct Wanted {
    std::size_t request_index;
    std::uint32_t uid;
    std::uint32_t uidvalidity;
  };
  // UIDs are unique only within a folder, and grouping costs one SELECT and one FETCH per folder
  // instead of one per message.
  std::map<std::string, std::vector<Wanted>> groups;
  json not_found = json::array();
  // Lists an id once, even when the request repeats it.
  const auto note_missing = [&](const std::string& id) {
    if (std::find(not_found.begin(), not_found.end(), id) == not_found.end()) not_found.push_back(id);
  };
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::optional<EmailId> parsed = parse_email_id(ids[i]);
    // An id that does not parse or names an unknown mailbox gets no group, so its record stays
    // empty and it ends up in notFound.
    if (parsed && session.mailboxes.contains(parsed->mailbox_id)) {
      groups[parsed->mailbox_id].push_back(Wanted{i, parsed->uid, parsed->uidvalidity});
    }
  }

  // `raw` is filled only by the partial fetch; with `bodies` the bytes come from ext_fetch_message
  // later.
  struct Record {
    FetchedMessage fetched;
    std::optional<std::string> raw;
  };
  std::vector<std::optional<Record>> records(ids.size());
  for (const auto& [mailbox_id, wanted] : groups) {
    const std::string folder = session.mailboxes.at(mailbox_id).folder;
    auto uidvalidity = select_folder(store, session, folder);
    if (!uidvalidity) return util::Failure{uidvalidity.failure()};
    // An id made before the folder was re-created names another message
    // now: it is not found.
    std::string uids;
    for (const Wanted& entry : wanted) {
      // The same test comes again when the answers are matched, because stale entries stay in
      // `wanted`.
      if (entry.uidvalidity != uidvalidity.value()) continue;
      if (!uids.empty()) uids += ',';
      uids += std::to_string(entry.uid);
    }
    // FETCH with an empty UID set would be a syntax error, so a folder with stale ids only is
    // skipped.
    if (uids.empty()) continue;
    // "<0.65536>" asks for the first 65536 bytes, and PEEK keeps the server from setting \Seen
    // just because a list was shown.
    auto responses =
        run_command(store, session,
                    "UID FETCH " + uids +
                        (bodies ? std::string(" (UID FLAGS INTERNALDATE RFC822.SIZE)")
                                : std::string(" (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[]<0.65536>)")));
    if (!responses) return util::Failure{responses.failure()};
    for (const providers::imap::Response& response : responses.value()) {
      const auto fetched = providers::imap::read_fetch(response);
      // Unasked FETCH lines, such as a flag change, may come without a UID and cannot be matched.
      if (!fetched || !fetched->uid) continue;
      for (const Wanted& entry : wanted) {
        // Takes the first entry still open for this UID and stops. Further entries with the same
        // id stay empty and are served by the lookup below.
        if (entry.uid != *fetched->uid || entry.uidvalidity != uidvalidity.value() || records[entry.request_index]) {
          continue;
        }
        Record record;
        record.fetched.flags = fetched->flags;
        if (fetched->internal_date)
          record.fetched.received = providers::imap::internal_date_utc(*fetched->internal_date);
        // A server that names no size yields 0, and a missing date leaves receivedAt null.
        record.fetched.size = fetched->size.value_or(0);
        record.raw = fetched->body;
        records[entry.request_index] = std::move(record);
        break;
      }
    }
  }

  json list = json::array();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // A repeated id shares the record its first occurrence got.
    std::size_t source = i;
    // For the ids A, B, A the third record is empty, so the search finds A at 0 and `source`
    // becomes 0. An id that has its own record skips the loop.
    for (std::size_t k = 0; k < i && !records[i]; ++k) {
      if (ids[k] == ids[i] && records[k]) source = k;
    }
    if (!records[source]) {
      note_missing(ids[i]);
      continue;
    }
    const Record& record = *records[source];
    std::string bytes;
    if (bodies) {
      // May select a folder itself, so it runs only after the loop over the groups has finished
      // with its own selections.
      auto message = ext_fetch_message(store, session, ids[i]);
      if (!message) return util::Failure{message.failure()};
      bytes = message.value().value_or("");
    } else {
      bytes = record.raw.value_or("");
    }
    // Has a value here: a record exists only for ids that parsed above.
    const std::optional<EmailId> parsed = parse_email_id(ids[i]);
    json email =
        imap_to_jmap_email(ids[i], parsed->mailbox_id, record.fetched, bytes, properties_array ? properties : nullptr);
    // Without threadId among the properties the filter has removed it, and the message is not
    // entered in its thread.
    if (email.contains("threadId") && email["threadId"].is_string()) {
      std::vector<std::string>& members = session.threads[email["threadId"].get<std::string>()];
      // The lists live in the session and grow over several calls, so a message fetched again must
      // not be added twice.
      if (std::find(members.begin(), members.end(), ids[i]) == members.end()) members.push_back(ids[i]);
    }
    list.push_back(std::move(email));
  }
  return json{
      {"accountId", session.account.id}, {"list", std::move(list)}, {"notFound", std::move(not_found)}, {"state", "1"}};
}

}  // namespace providers::jmap
