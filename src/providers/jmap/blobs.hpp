#pragma once
// Blobs of an external account: local uploads from the offline store, whole
// messages (fetched once with BODY.PEEK[] and kept in the response cache
// under "ext-raw:<account>:<email id>") and their parts, cut from the cached
// message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/account/session.hpp"
#include "gate/gate.hpp"
#include "offline/store.hpp"
#include "util/result.hpp"

namespace providers::jmap {

// Largest message opened whole: one response of the connection holds it.
inline constexpr std::uint64_t max_message_bytes = 64ull * 1024 * 1024 - 64 * 1024;

// The raw message of an email id: the cache first, else one UID FETCH
// (stored in the cache). Nothing for an id that names no message. A message
// larger than max_message_bytes is not fetched: the failure says so, and
// the session's `answered` holds it as "tooLarge" (the server answered,
// the connection stays usable).
util::Result<std::optional<std::string>> ext_fetch_message(offline::OfflineStore& store,
                                                           providers::account::ExtSession& session,
                                                           std::string_view email_id);

// The bytes of a blob id for a message being built or imported: a local
// upload first, else the stored message or one of its parts. Nothing when
// none of them exists.
util::Result<std::optional<std::string>> ext_blob_bytes(offline::OfflineStore& store,
                                                        providers::account::ExtSession& session,
                                                        std::string_view blob_id);

struct MessagePart {
  std::string type;
  std::string content;
  std::optional<std::string> name;
};
// Part `index` of the flat part list; nothing when the message does not
// parse or the index is outside the list.
std::optional<MessagePart> message_part(std::string_view raw, std::uint64_t index);

// The download reply: inline only when asked for and the bare media type is
// an image other than SVG, or PDF.
gate::GateResponse blob_reply(std::string_view content_type, std::string_view file_name, std::string body,
                              bool inline_wanted);

// GET of "/api/blob/<id>[?name=…&inline]" for the account.
util::Result<gate::GateResponse> serve_blob(offline::OfflineStore& store, providers::account::ExtSession& session,
                                            std::string_view uri);

}  // namespace providers::jmap
