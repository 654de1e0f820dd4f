#pragma once
// Hand-offs from other programs: a JSON payload and its attachment files in
// a writer's folder below the hand-off folder, passed as "--mapi" and the
// payload's path.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace handoff {

inline constexpr std::uint64_t max_handoff_attachment_bytes = 157'286'400;
inline constexpr const char* handoff_folder_name = "quelmar-mail-mapi";

// True when both resolve (symbolic links followed, "." and ".." removed) and
// the path's components begin with all of the folder's.
bool path_within(const std::string& path, const std::string& folder);

// A "compose" request from the payload, or a "file_error" request with the
// reason "refused", "too_large", the operating system's text of a failed
// read or the JSON reader's text. The writer's folder is removed once every
// attachment was read.
nlohmann::json mapi_request(const std::string& payload_path, const std::string& temp_folder);

}  // namespace handoff
