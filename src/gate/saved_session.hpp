#pragma once
// The saved session (sitzung.bin) and the resting sessions of other servers,
// as plain records and the operations over them. The gateway holds the live
// jar ("Sitzung") and resting map ("Ruhend") and calls these under its locks.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "policy/policy.hpp"
#include "server/url.hpp"
#include "util/result.hpp"
#include "vault/vault.hpp"

namespace gate {

// Cookie name → value, in byte order of the names.
using CookieMap = std::map<std::string, std::string>;
// Server address text → that server's cookies.
using RestingSessions = std::map<std::string, CookieMap>;

// The content of sitzung.bin before sealing; the JSON keeps this field order.
struct SavedSession {
  std::string server;
  CookieMap cookies;
  RestingSessions resting;
  bool operator==(const SavedSession&) const = default;
};

inline constexpr std::string_view session_file_name = "sitzung.bin";

// Compact JSON: {"server":…,"cookies":{…},"resting":{…}}.
std::string saved_session_json(const SavedSession& session);
// None unless the text is an object with a string `server` and an object of
// strings `cookies`; `resting` may be missing; a repeated member spoils it.
std::optional<SavedSession> parse_saved_session(std::string_view text);

// Seals the JSON and replaces the file through a temporary file (mode 0600)
// in the same folder, flushed to disk before the rename, so a crash leaves
// either the old or the new session. False when anything failed; the old
// file then stays.
bool write_session_file(const std::filesystem::path& path, const SavedSession& session, const vault::Key& key);
// None for a missing file, one that does not open or does not parse.
std::optional<SavedSession> read_session_file(const std::filesystem::path& path, const vault::Key& key);
// Removes the temporary files of `write_session_file` that a crash left in
// the file's folder (".sitzung.bin." and six characters, regular files only).
void remove_stale_session_files(const std::filesystem::path& path);

// The jar and resting sessions that the gateway starts with.
struct SessionTables {
  CookieMap jar;
  RestingSessions resting;
  bool operator==(const SessionTables&) const = default;
};

// Taking up a saved session at start with the server chosen then: the same
// server keeps jar and resting sessions; another server gets its resting
// entry as jar and the saved jar rests under the saved server (when not empty).
SessionTables take_up_saved_session(std::optional<SavedSession> saved, std::string_view chosen_server_text);

// The exchange of jars when the current server changes: a non-empty jar rests
// under the old server's text; the new server's resting entry becomes the jar.
void exchange_jars(SessionTables& tables, std::string_view old_server_text, std::string_view new_server_text);

// The current server when the jar is not empty, then every resting server
// with cookies whose text parses as an absolute URL, in the map's order.
std::vector<server::Url> signed_in_servers(const CookieMap& jar, const server::Url& current,
                                           const RestingSessions& resting);
bool other_server_signed_in(const std::vector<server::Url>& signed_in, const server::Url& current);
bool server_list_contains(std::string_view server_text, const std::vector<server::Url>& list);
// The body's `server` as a URL when that server is current or signed in.
std::optional<server::Url> session_server_arg(const nlohmann::json& body, const server::Url& current,
                                              const std::vector<server::Url>& signed_in);
// The first server whose text without trailing "/" differs from `current_text`,
// itself without trailing "/".
std::optional<std::string> next_other_server(const std::vector<server::Url>& servers, std::string_view current_text);
// True when device-only mode may be offered: no server fixed by policy,
// private accounts not blocked, no server signed in.
bool no_server_session(const policy::Policy& policy, const std::vector<server::Url>& signed_in);

// Removes the resting session of that server (nothing when it has none).
void forget_resting_session(RestingSessions& resting, std::string_view server_text);

// Cookies as a browser lists them: name and value, in its order.
using CookieList = std::vector<std::pair<std::string, std::string>>;

// The session cookie of the active account and the spare names under which a
// session keeps further accounts of the same server.
inline constexpr std::string_view active_session_cookie = "vek_session";
inline constexpr std::string_view spare_session_cookies[] = {"vek_more_0", "vek_more_1", "vek_more_2"};

// The server's session among cookies a browser holds: every cookie whose name
// begins with "vek_", in the given order.
CookieList session_cookies(const CookieList& held);

// Keeps the jar's active session under the first spare name the jar does not
// hold. False when the jar has no active session or every spare name is
// taken; the jar is then unchanged.
bool keep_active_session_as_spare(CookieMap& jar);

// "name=value; name=value" in map order; "" for an empty map.
std::string cookie_header(const CookieMap& cookies);
// The Cookie value for a request to a resting server, or "ruht nicht".
util::Result<std::string> resting_cookie_header(const RestingSessions& resting, std::string_view server_text);

// `call_api` without an expected epoch: a POST to "/api/logout" or
// "/api/session/switch" (query ignored) is a session change.
bool is_session_change(std::string_view method, std::string_view path);
// `call_api`'s reading of an answer: 502, 503 and 504 fail with "status <n>".
std::optional<std::string> unavailable_status_failure(std::uint16_t status);

}  // namespace gate
