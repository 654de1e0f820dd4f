/*
 * Turns a blob id into bytes and, for downloads, into an HTTP reply. Local uploads in the offline
 * store are tried first; another id is split into an email id and an optional part number, the raw
 * message comes from the response cache or over the session's IMAP connection, and the part is cut
 * out of it. The session carries state between these steps: its mailbox list has to be loaded
 * before a folder can be looked up, and `answered` lets serve_blob tell a size refusal from other
 * failures.
 */
#include "providers/jmap/blobs.hpp"

#include "providers/jmap/connection.hpp"
#include "providers/jmap/ids.hpp"
#include "providers/jmap/mailboxes.hpp"
#include "providers/imap/data.hpp"
#include "messagefile/mime_view.hpp"
#include "offline/blobs.hpp"
#include "offline/cache.hpp"
#include "server/url.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace providers::jmap {
namespace {

constexpr std::string_view blob_prefix = "/api/blob/";

// "no-store" keeps the 404 out of HTTP caches, so a later request for the same id asks again.
gate::GateResponse not_found() {
  gate::GateResponse response;
  response.status = 404;
  response.headers = {{"content-type", "application/json"}, {"cache-control", "no-store"}};
  const std::string_view body = R"({"error":"not_found"})";
  response.body.assign(body.begin(), body.end());
  return response;
}

// The external account's id belongs in the key because the entries lie under the store's current
// account, where several external accounts can meet. The email id carries the UIDVALIDITY, so a
// re-created folder leads to new keys.
std::string cache_key(const providers::account::ExtSession& session, std::string_view email_id) {
  return "ext-raw:" + session.account.id + ":" + std::string(email_id);
}

// The file name as a form value with "%20" for each blank (which form
// encoding writes as "+"; a "+" of the name itself is "%2B").
std::string encoded_file_name(std::string_view name) {
  // In "filename*=" a "+" is a literal plus, so it would show up in the saved name. "a b+c" is
  // form-encoded as "a+b%2Bc" and leaves here as "a%20b%2Bc".
  std::string out;
  for (const char c : server::form_encode(name)) {
    if (c == '+') {
      out += "%20";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

util::Result<std::optional<std::string>> ext_fetch_message(offline::OfflineStore& store,
                                                           providers::account::ExtSession& session,
                                                           std::string_view email_id) {
  const std::string account = offline::current_account(store);
  const std::string key = cache_key(session, email_id);
  // A hit returns before the connection is touched: neither the mailbox list nor the UIDVALIDITY
  // nor the size is asked for again.
  if (auto cached = offline::cache_get(store, account, key)) {
    return std::optional<std::string>(std::string(cached->body.begin(), cached->body.end()));
  }
  // folder_of below looks in session.mailboxes, so the list has to be there first. From here on a
  // failure means that a step with the server went wrong, while an id that leads nowhere gives an
  // empty optional.
  if (auto listed = ensure_mailboxes(store, session); !listed) return util::Failure{listed.failure()};
  const std::optional<EmailId> parsed = parse_email_id(email_id);
  if (!parsed) return std::optional<std::string>();
  const std::optional<std::string> folder = folder_of(session, parsed->mailbox_id);
  if (!folder) return std::optional<std::string>();
  // UIDs count only within the selected folder, so this SELECT must come before both UID FETCH
  // commands.
  auto uidvalidity = select_folder(store, session, *folder);
  if (!uidvalidity) return util::Failure{uidvalidity.failure()};
  // An id from before the folder was re-created names another message now.
  if (uidvalidity.value() != parsed->uidvalidity) return std::optional<std::string>();
  // The size first: a message beyond what one response may hold is refused
  // in words, before its bytes are on their way.
  auto sized = run_command(store, session, "UID FETCH " + std::to_string(parsed->uid) + " (UID RFC822.SIZE)");
  if (!sized) return util::Failure{sized.failure()};
  for (const providers::imap::Response& response : sized.value()) {
    const auto record = providers::imap::read_fetch(response);
    // A server may send FETCH data for other messages unasked, hence the UID test. A record
    // without a size refuses nothing, and the fetch goes ahead.
    if (!record || record->uid != parsed->uid || !record->size || *record->size <= max_message_bytes) continue;
    // Rounds up to whole MB: 70000000 bytes are 66.8 MB and are reported as 67.
    const std::string text = "Die Mail ist mit " + std::to_string((*record->size + 1024 * 1024 - 1) / (1024 * 1024)) +
                             " MB zu gross zum Oeffnen; moeglich sind bis zu 64 MB.";
    // serve_blob compares this text with the failure's, so both must stay the same string.
    session.answered = providers::account::ExtSession::Answered{"tooLarge", text};
    return util::Failure{text};
  }
  auto responses = run_command(store, session, "UID FETCH " + std::to_string(parsed->uid) + " (UID BODY.PEEK[])");
  if (!responses) return util::Failure{responses.failure()};
  for (const providers::imap::Response& response : responses.value()) {
    const auto record = providers::imap::read_fetch(response);
    if (!record || record->uid != parsed->uid) continue;
    if (!record->body) return std::optional<std::string>();
    // The cache entry takes a copy of the body, so it has to be built before the return below
    // moves the body out.
    offline::CachedAnswer answer{200, {}, std::vector<std::uint8_t>(record->body->begin(), record->body->end())};
    offline::cache_put(store, account, key, answer);
    return std::optional<std::string>(std::move(*record->body));
  }
  return std::optional<std::string>();
}

util::Result<std::optional<std::string>> ext_blob_bytes(offline::OfflineStore& store,
                                                        providers::account::ExtSession& session,
                                                        std::string_view blob_id) {
  if (auto local = offline::get_blob(store, blob_id)) {
    return std::optional<std::string>(std::string(local->content.begin(), local->content.end()));
  }
  const BlobId split = split_blob_id(blob_id);
  auto message = ext_fetch_message(store, session, split.email_id);
  if (!message) return util::Failure{message.failure()};
  // Without a part number the blob is the message itself; a missing message passes through as the
  // same empty result.
  if (!message.value() || !split.part) return message;
  std::optional<MessagePart> part = message_part(*message.value(), *split.part);
  if (!part) return std::optional<std::string>();
  return std::optional<std::string>(std::move(part->content));
}

std::optional<MessagePart> message_part(std::string_view raw, std::uint64_t index) {
  const std::optional<messagefile::MimeView> view = messagefile::MimeView::parse(raw);
  // The index comes out of a blob id and may be any number, so it is checked before it is used on
  // the list. It counts as in the "~<index>" ids that part_object in email.cpp hands out.
  if (!view || index >= view->parts().size()) return std::nullopt;
  GMimeObject* part = view->parts()[index];
  return MessagePart{messagefile::part_content_type(part), messagefile::part_content(part),
                     messagefile::part_file_name(part)};
}

gate::GateResponse blob_reply(std::string_view content_type, std::string_view file_name, std::string body,
                              bool inline_wanted) {
  // The bare media type decides: "image/svg+xml; charset=utf-8" is SVG too.
  const std::string bare = util::ascii_lower(util::ascii_trim(content_type.substr(0, content_type.find(';'))));
  // SVG is left out because it can carry script, which a browser would run when it shows the file
  // itself.
  const bool shown =
      inline_wanted && ((bare.starts_with("image/") && bare != "image/svg+xml") || bare == "application/pdf");
  gate::GateResponse response;
  response.status = 200;
  // A reply that is not shown loses its real type, so the browser has nothing to render. "nosniff"
  // stops it from guessing another type, and the sandbox policy holds scripts and outside loads
  // back when the content is opened as a page.
  response.headers = {
      {"content-type", shown ? std::string(content_type) : std::string("application/octet-stream")},
      {"content-disposition",
       std::string(shown ? "inline" : "attachment") + "; filename*=UTF-8''" + encoded_file_name(file_name)},
      {"x-content-type-options", "nosniff"},
      {"content-security-policy", "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:"}};
  response.body.assign(body.begin(), body.end());
  return response;
}

util::Result<gate::GateResponse> serve_blob(offline::OfflineStore& store, providers::account::ExtSession& session,
                                            std::string_view uri) {
  std::string_view path = uri.substr(0, uri.find('?'));
  while (path.starts_with(blob_prefix)) path.remove_prefix(blob_prefix.size());
  // "/api/blob/abc~2?name=x.pdf" has become "abc~2" here. The cut at "&" comes before decoding, so
  // an encoded "&" within the id survives.
  const std::string blob_id = util::form_decode(path.substr(0, path.find('&')));
  const std::optional<std::string> name = query_param(uri, "name");
  bool inline_wanted = false;
  // The bare key is enough: "inline" counts whatever its value, even "inline=0".
  if (const auto mark = uri.find('?'); mark != std::string_view::npos) {
    for (const auto& [key, value] : util::form_pairs(uri.substr(mark + 1))) {
      if (key == "inline") inline_wanted = true;
    }
  }
  const BlobId split = split_blob_id(blob_id);
  if (auto local = offline::get_blob(store, blob_id)) {
    return blob_reply(local->kind, name.value_or("Anhang"), std::string(local->content.begin(), local->content.end()),
                      inline_wanted);
  }
  // The session outlives the request, so an `answered` from an earlier step must be gone before
  // the test below.
  session.answered.reset();
  auto message = ext_fetch_message(store, session, split.email_id);
  // Only the size refusal becomes a reply of its own, a 413 with the text for the user. Other
  // failures go back to the caller as failures.
  if (!message && session.answered && session.answered->text == message.failure()) {
    gate::GateResponse response;
    response.status = 413;
    response.headers = {{"content-type", "application/json"}, {"cache-control", "no-store"}};
    const std::string body = util::write_json({{"detail", message.failure()}, {"error", "too_large"}});
    response.body.assign(body.begin(), body.end());
    return response;
  }
  if (!message) return util::Failure{message.failure()};
  if (!message.value()) return not_found();
  if (split.part) {
    std::optional<MessagePart> part = message_part(*message.value(), *split.part);
    if (!part) return not_found();
    // The name in the URL wins over the part's own one, and "Anhang" stands in when neither
    // exists.
    const std::string file_name = name ? *name : part->name.value_or("Anhang");
    return blob_reply(part->type, file_name, std::move(part->content), inline_wanted);
  }
  // With inline_wanted false, blob_reply sends "application/octet-stream" as an attachment, so the
  // type given here does not reach the browser.
  return blob_reply("message/rfc822", name.value_or("Mail.eml"), std::move(*message.value()), false);
}

}  // namespace providers::jmap
