#pragma once
// The security status of an opened mail as the page shows it: the verdict
// flags, the certificate data of an untrusted signer, and the opened
// message's bodies, inline images and attachments.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "secure/smime/open.hpp"

namespace secure::smime {

// `from` is the sender address the page shows. Never fails: content that is
// no message answers without bodies and parts.
nlohmann::json message_security_status(const OpenedMessage& message, std::optional<std::string_view> from);

}  // namespace secure::smime
