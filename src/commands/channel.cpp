/*
 * Maps each channel value to one of the two channel names.
 */
#include "commands/channel.hpp"

namespace commands {

std::string update_channel(std::optional<std::string_view> value) {
  return value && *value == "vorab" ? "vorab" : "stabil";
}

}  // namespace commands
