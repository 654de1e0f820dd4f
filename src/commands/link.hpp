#pragma once
// Web links the page asks to open in the system browser.

#include <optional>
#include <string>
#include <string_view>

namespace commands {

// The serialised http or https URL of a link: a text that begins with "/"
// is taken as a path on the server (when a server address is known), every
// other text as an absolute URL. Nothing when it does not parse, needs a
// server that is not known, or names another scheme.
std::optional<std::string> web_link(std::string_view text, const std::optional<std::string>& server_url);

}  // namespace commands
