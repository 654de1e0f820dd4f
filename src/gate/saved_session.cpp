/*
 * Carries the cookies of the current server and of the resting servers into a sealed file and
 * back, and moves them between jar and resting map when the server changes. Writing goes from
 * record to JSON to sealed bytes to a temporary file renamed over the old one; reading runs
 * backwards and gives none at the first step that fails. The functions keep no state between
 * calls, so locking is the caller's work. Servers are matched by exact address text, so two
 * spellings count as two servers.
 */
#include "gate/saved_session.hpp"

#include "util/descriptor.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "util/file.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace gate {
namespace {

nlohmann::ordered_json cookie_object(const CookieMap& cookies) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : cookies) object[name] = value;
  return object;
}

// All or nothing: one value that is not a string rejects the whole object, so a jar is never taken
// up with some cookies missing.
std::optional<CookieMap> read_cookie_object(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  CookieMap cookies;
  for (const auto& [name, cookie] : value.items()) {
    if (!cookie.is_string()) return std::nullopt;
    cookies.emplace(name, cookie.get<std::string>());
  }
  return cookies;
}

// "host//" becomes "host"; a text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// The result holds the cookie values in plain text; `write_session_file` wipes its copy once it is
// sealed.
std::string saved_session_json(const SavedSession& session) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["server"] = session.server;
  record["cookies"] = cookie_object(session.cookies);
  nlohmann::ordered_json resting = nlohmann::ordered_json::object();
  for (const auto& [server_text, cookies] : session.resting) resting[server_text] = cookie_object(cookies);
  record["resting"] = std::move(resting);
  return util::write_record(record);
}

std::optional<SavedSession> parse_saved_session(std::string_view text) {
  std::optional<nlohmann::json> value = util::read_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto server = value->find("server");
  const auto cookies = value->find("cookies");
  if (server == value->end() || !server->is_string() || cookies == value->end()) return std::nullopt;
  SavedSession session;
  session.server = server->get<std::string>();
  std::optional<CookieMap> jar = read_cookie_object(*cookies);
  if (!jar) return std::nullopt;
  session.cookies = std::move(*jar);
  // A missing member leaves the resting map empty, but one that is present and not an object, null
  // included, fails the whole parse.
  if (const auto resting = value->find("resting"); resting != value->end()) {
    if (!resting->is_object()) return std::nullopt;
    for (const auto& [server_text, entry] : resting->items()) {
      std::optional<CookieMap> map = read_cookie_object(entry);
      if (!map) return std::nullopt;
      session.resting.emplace(server_text, std::move(*map));
    }
  }
  return session;
}

bool write_session_file(const std::filesystem::path& path, const SavedSession& session, const vault::Key& key) {
  std::string json = saved_session_json(session);
  const vault::Bytes sealed =
      vault::seal_with(key, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  // Wiped before the first early return below, so the plain text does not linger in this buffer
  // when writing fails.
  OPENSSL_cleanse(json.data(), json.size());

  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The same folder means the same file system, which rename needs to replace the file in one
  // step. mkstemp writes the real name over the six X, so `temp` must be a mutable string and
  // names the actual file afterwards.
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file with mode 0600 and O_EXCL.
  util::Descriptor fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return false;
  // The fsync has to succeed before the rename; otherwise a crash could leave the final name on
  // incomplete data.
  const bool written =
      ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 && util::write_all(fd.get(), sealed) && ::fsync(fd.get()) == 0;
  // The close comes first so that it runs even after a failed write, and its own failure counts
  // too. The rename is tried only when everything before it succeeded, so any failure leaves the
  // old file in place.
  if (!fd.close() || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder's entry.
  util::Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is ignored: the new file is already in place, and false would tell the caller that
  // the old one stayed.
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

// Must not run during a `write_session_file` for the same path: it would delete that call's
// temporary file and make its rename fail.
void remove_stale_session_files(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The name mkstemp makes from the pattern of `write_session_file`.
  const std::string prefix = "." + path.filename().string() + ".";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // For "sitzung.bin" the prefix has 13 characters, so only names of 19 match. The session file
    // itself lacks the leading dot and is passed over.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    std::error_code ignored;
    // symlink_status does not follow links, so a link with a matching name is left alone.
    if (entry.symlink_status(ignored).type() == std::filesystem::file_type::regular) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

std::optional<SavedSession> read_session_file(const std::filesystem::path& path, const vault::Key& key) {
  const util::Result<std::string> text = util::read_file(path.string());
  if (!text) return std::nullopt;
  const vault::Bytes sealed(text->begin(), text->end());
  std::optional<vault::Bytes> plain = vault::unseal_with(key, sealed);
  if (!plain) return std::nullopt;
  std::optional<SavedSession> session = parse_saved_session(util::as_text(*plain));
  // The parsed session owns copies of its strings, so the plain bytes can be wiped here, whether
  // parsing succeeded or not.
  OPENSSL_cleanse(plain->data(), plain->size());
  return session;
}

// Example: saved server A with jar {s=1} and resting {B: {s=2}}. Choosing B gives jar {s=2} and
// resting {A: {s=1}}; choosing C gives an empty jar and both A and B resting.
SessionTables take_up_saved_session(std::optional<SavedSession> saved, std::string_view chosen_server_text) {
  SessionTables tables;
  if (!saved) return tables;
  if (saved->server == chosen_server_text) {
    tables.jar = std::move(saved->cookies);
    tables.resting = std::move(saved->resting);
    return tables;
  }
  tables.resting = std::move(saved->resting);
  if (auto entry = tables.resting.find(std::string(chosen_server_text)); entry != tables.resting.end()) {
    tables.jar = std::move(entry->second);
    tables.resting.erase(entry);
  }
  // The saved jar replaces any resting entry already under the same server, as it was that
  // server's live session.
  if (!saved->cookies.empty()) tables.resting.insert_or_assign(saved->server, std::move(saved->cookies));
  return tables;
}

void exchange_jars(SessionTables& tables, std::string_view old_server_text, std::string_view new_server_text) {
  // std::exchange leaves the jar empty, which is what a new server without a resting entry starts
  // with.
  CookieMap old_jar = std::exchange(tables.jar, {});
  // An empty jar is not stored, so it cannot overwrite an entry already resting under the old
  // server.
  if (!old_jar.empty()) tables.resting.insert_or_assign(std::string(old_server_text), std::move(old_jar));
  if (auto entry = tables.resting.find(std::string(new_server_text)); entry != tables.resting.end()) {
    tables.jar = std::move(entry->second);
    tables.resting.erase(entry);
  }
}

std::vector<server::Url> signed_in_servers(const CookieMap& jar, const server::Url& current,
                                           const RestingSessions& resting) {
  std::vector<server::Url> list;
  if (!jar.empty()) list.push_back(current);
  for (const auto& [server_text, cookies] : resting) {
    if (cookies.empty()) continue;
    // An entry whose text does not parse is left out of the list but stays in the resting map.
    if (std::optional<server::Url> url = server::parse_url(server_text)) list.push_back(std::move(*url));
  }
  return list;
}

bool other_server_signed_in(const std::vector<server::Url>& signed_in, const server::Url& current) {
  const std::string current_text = server::serialize_url(current);
  for (const server::Url& url : signed_in) {
    if (server::serialize_url(url) != current_text) return true;
  }
  return false;
}

bool server_list_contains(std::string_view server_text, const std::vector<server::Url>& list) {
  for (const server::Url& url : list) {
    if (server::serialize_url(url) == server_text) return true;
  }
  return false;
}

std::optional<server::Url> session_server_arg(const nlohmann::json& body, const server::Url& current,
                                              const std::vector<server::Url>& signed_in) {
  if (!body.is_object()) return std::nullopt;
  const auto member = body.find("server");
  if (member == body.end() || !member->is_string()) return std::nullopt;
  std::optional<server::Url> url = server::parse_url(member->get<std::string>());
  if (!url) return std::nullopt;
  // Comparing the serialized form of the parsed URL lets spellings that parse to the same URL
  // match.
  const std::string text = server::serialize_url(*url);
  if (text == server::serialize_url(current) || server_list_contains(text, signed_in)) return url;
  return std::nullopt;
}

std::optional<std::string> next_other_server(const std::vector<server::Url>& servers, std::string_view current_text) {
  for (const server::Url& url : servers) {
    std::string text = without_trailing_slashes(server::serialize_url(url));
    // Only the list's side is trimmed. A `current_text` of "host/" would differ from the trimmed
    // "host", and the current server would be returned as another one.
    if (text != current_text) return text;
  }
  return std::nullopt;
}

bool no_server_session(const policy::Policy& policy, const std::vector<server::Url>& signed_in) {
  if (policy::policy_server_url(policy)) return false;
  if (policy.block_private_accounts) return false;
  return signed_in.empty();
}

void forget_resting_session(RestingSessions& resting, std::string_view server_text) {
  resting.erase(std::string(server_text));
}

// The prefix covers the active cookie and the spare names alike, so further accounts come along.
CookieList session_cookies(const CookieList& held) {
  CookieList taken;
  for (const auto& cookie : held) {
    if (cookie.first.starts_with("vek_")) taken.push_back(cookie);
  }
  return taken;
}

bool keep_active_session_as_spare(CookieMap& jar) {
  const auto active = jar.find(std::string(active_session_cookie));
  if (active == jar.end()) return false;
  for (const std::string_view spare : spare_session_cookies) {
    if (jar.contains(std::string(spare))) continue;
    // The value is copied, so the active cookie stays under its own name too. With "vek_more_0"
    // taken, it goes to "vek_more_1".
    jar.emplace(std::string(spare), active->second);
    return true;
  }
  return false;
}

// Values are joined as stored, without quoting or escaping.
std::string cookie_header(const CookieMap& cookies) {
  std::string header;
  for (const auto& [name, value] : cookies) {
    if (!header.empty()) header.append("; ");
    header.append(name).append("=").append(value);
  }
  return header;
}

util::Result<std::string> resting_cookie_header(const RestingSessions& resting, std::string_view server_text) {
  const auto entry = resting.find(std::string(server_text));
  // An empty entry counts as no session, so a successful result is never an empty header.
  if (entry == resting.end() || entry->second.empty()) return util::Failure{"ruht nicht"};
  return cookie_header(entry->second);
}

bool is_session_change(std::string_view method, std::string_view path) {
  if (method != "POST") return false;
  // Without a '?', find gives npos and substr keeps the whole path. "/api/logout?x=1" matches,
  // "/api/logout/" does not.
  const std::string_view bare = path.substr(0, path.find('?'));
  return bare == "/api/logout" || bare == "/api/session/switch";
}

// 503 gives "status 503"; other codes, 500 included, give none and are left to the caller.
std::optional<std::string> unavailable_status_failure(std::uint16_t status) {
  if (status == 502 || status == 503 || status == 504) return "status " + std::to_string(status);
  return std::nullopt;
}

}  // namespace gate
