#pragma once
// The two steps of the self-update as the desktop shell offers them: a check
// against the server's update endpoint that keeps the update it finds, and
// the download, verification, installation and restart of that update.
// Requests go through an HTTP client of the updater's own (no cookies, no
// proof, no client header; 60 s).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/install.hpp"
#include "updater/release.hpp"
#include "util/lock.hpp"

namespace updater {

// The update the last successful check found. A check that finds none or
// fails leaves it; an install copies it.
struct PendingUpdate {
  util::Locked<std::optional<Release>> release{"Update"};
};

// {"available":false}, {"available":false,"error":E} or
// {"available":true,"notes":N or null,"version":V}; "adresse" when no check
// address can be formed from the server.
nlohmann::json fetch_update(std::string_view server, std::string_view channel, std::string_view public_key,
                            const Installation& installation, PendingUpdate& pending);

// Downloads the pending update into a private folder, verifies it against
// the configured key, installs it and restarts the program: on success it
// never returns. Else {"error":E,"ok":false} ("kein Update" without one).
nlohmann::json download_and_install_update(std::string_view public_key, const Installation& installation,
                                           PendingUpdate& pending);

}  // namespace updater
