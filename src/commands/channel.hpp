#pragma once
// The update channel: "stabil" or "vorab".

#include <optional>
#include <string>
#include <string_view>

#include "api/state.hpp"

namespace commands {

// "vorab" for exactly "vorab"; "stabil" for every other value and for none.
std::string update_channel(std::optional<std::string_view> value);

// The channel in force: the policy's UpdateChannel when it names one
// ("stable" or "early", any ASCII case), else the setting "channel".
std::string resolve_update_channel(api::State& state);

}  // namespace commands
