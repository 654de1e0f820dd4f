#pragma once
// The update channel: "stabil" or "vorab". (The channel in force:
// outbox::resolve_update_channel.)

#include <optional>
#include <string>
#include <string_view>

namespace commands {

// "vorab" for exactly "vorab"; "stabil" for every other value and for none.
std::string update_channel(std::optional<std::string_view> value);

}  // namespace commands
