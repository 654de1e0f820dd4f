#include "commands/channel.hpp"

#include "api/tasks.hpp"

namespace commands {

std::string update_channel(std::optional<std::string_view> value) {
  return value && *value == "vorab" ? "vorab" : "stabil";
}

std::string resolve_update_channel(api::State& state) { return api::resolve_update_channel(state); }

}  // namespace commands
