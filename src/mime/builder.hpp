#pragma once
// The outgoing message builder: one JMAP Email object of a message being
// created becomes the complete message text. Pure: it reads the object, asks
// the caller for the bytes of each attachment and neither stores nor sends.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/base64.hpp"
#include "util/result.hpp"

namespace mime {

// The bytes of a blob by its id, or nothing when the caller has none.
using BlobLookup = std::function<std::optional<util::Bytes>(const std::string& blob_id)>;

// Reads `from`, `to`, `cc`, `bcc`, `replyTo`, `subject`, `inReplyTo`,
// `references`, `attachments`, `textBody`, `htmlBody`, `bodyValues` and every
// `header:` member; members of the wrong type count as missing.
//
// Failures: "Anhang ohne Kennung", "Anhang fehlt", and for values that would
// break the header block: "Ungueltige Adresse", "Ungueltige
// Nachrichtenkennung", "Ungueltiger Inhaltstyp", "Ungueltiger
// Kopfzeilenname", "Zeilenumbruch in Kopfzeile", "Kopfzeile nicht erlaubt".
// Addresses, ids, types and header names longer than `longest_token` count
// as breaking it: they would not fit a line.
util::Result<util::Bytes> build_message(const nlohmann::json& email, const BlobLookup& lookup);

// The `email` of one EmailAddress object, or nothing when it is missing or
// not a string.
std::optional<std::string> address_email(const nlohmann::json& address);

}  // namespace mime
