#include "commands/channel.hpp"

#include "util/text.hpp"

namespace commands {

std::string update_channel(std::optional<std::string_view> value) {
  return value && *value == "vorab" ? "vorab" : "stabil";
}

std::string resolve_update_channel(api::State& state) {
  if (state.policy.update_channel) {
    const std::string lower = util::ascii_lower(*state.policy.update_channel);
    if (lower == "stable") return "stabil";
    if (lower == "early") return "vorab";
  }
  std::optional<std::string> setting = offline::get_setting(*state.store, "channel");
  return update_channel(setting ? std::optional<std::string_view>(*setting) : std::nullopt);
}

}  // namespace commands
