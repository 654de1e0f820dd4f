#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace providers::jmap {

// What a /set call did, filled while it walks its creates, updates and
// destroys.
struct SetOutcome {
  nlohmann::json created = nlohmann::json::object();
  nlohmann::json not_created = nlohmann::json::object();
  nlohmann::json updated = nlohmann::json::object();
  nlohmann::json not_updated = nlohmann::json::object();
  nlohmann::json destroyed = nlohmann::json::array();
  nlohmann::json not_destroyed = nlohmann::json::object();
};

// A notCreated/notUpdated/notDestroyed entry; the description only when
// there is one.
nlohmann::json set_error(const std::string& type, std::optional<std::string> description = std::nullopt);

// The /set answer for the account. IMAP gives no state the page could use,
// so both states are "1".
nlohmann::json set_response(const std::string& account_id, SetOutcome outcome);

}  // namespace providers::jmap
