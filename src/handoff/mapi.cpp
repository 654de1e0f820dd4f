#include "handoff/mapi.hpp"

#include "util/descriptor.hpp"

#include "util/base64.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

namespace handoff {
namespace {

std::optional<std::string> canonical(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool canonical_within(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

nlohmann::json file_error(std::string reason) { return {{"kind", "file_error"}, {"reason", std::move(reason)}}; }

// The outcome of reading one hand-off file: its bytes, or the reason.
struct FileRead {
  std::string bytes;
  std::string canonical_path;
  std::optional<std::string> failure;
};

// Reads a file of a hand-off that lies in a folder other users may reach:
// the last component is not followed when it is a symbolic link, only a
// regular file of this user is read, and the file actually opened must lie
// in the hand-off folder. `budget` bytes at most; more gives "too_large".
FileRead read_handoff_file(const std::string& path, const std::string& folder, std::uint64_t budget) {
  FileRead out;
  util::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    out.failure = errno == ELOOP ? std::string("refused") : util::os_error_text(errno);
    return out;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    out.failure = util::os_error_text(errno);
    return out;
  }
  const auto opened = canonical("/proc/self/fd/" + std::to_string(fd.get()));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || !opened || !canonical_within(*opened, folder)) {
    out.failure = "refused";
    return out;
  }
  out.canonical_path = *opened;
  if (static_cast<std::uint64_t>(info.st_size) > budget) {
    out.failure = "too_large";
    return out;
  }
  out.bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.failure = util::os_error_text(errno);
      return out;
    }
    if (n == 0) break;
    if (out.bytes.size() + static_cast<std::uint64_t>(n) > budget) {
      out.failure = "too_large";  // grew while being read
      return out;
    }
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// The hand-off folder is trusted only when it is a folder of this user that
// others cannot write to.
bool trusted_folder(const std::string& canonical_folder) {
  struct stat info {};
  if (::lstat(canonical_folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & S_IWOTH) == 0;
}

// Removes the folder the writer made for this hand-off: never the hand-off
// folder itself, never a symbolic link, only a folder of this user.
void remove_writer_folder(const std::string& payload, const std::string& folder) {
  const std::string parent = std::filesystem::path(payload).parent_path().string();
  const auto resolved = canonical(parent);
  if (!resolved || !canonical_within(*resolved, folder) || *resolved == folder) return;
  struct stat info {};
  if (::lstat(resolved->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  std::error_code ignored;
  std::filesystem::remove_all(*resolved, ignored);
}

std::string text_member(const nlohmann::json& object, const char* key, const char* fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

}  // namespace

bool path_within(const std::string& path, const std::string& folder) {
  const auto p = canonical(path);
  const auto f = canonical(folder);
  return p && f && canonical_within(*p, *f);
}

nlohmann::json mapi_request(const std::string& payload_path, const std::string& temp_folder) {
  const auto folder = canonical((std::filesystem::path(temp_folder) / handoff_folder_name).string());
  const auto payload_canonical = canonical(payload_path);
  if (!folder || !payload_canonical || !canonical_within(*payload_canonical, *folder) || !trusted_folder(*folder)) {
    return file_error("refused");
  }

  FileRead payload = read_handoff_file(payload_path, *folder, max_handoff_attachment_bytes);
  if (payload.failure) return file_error(*payload.failure);
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(payload.bytes);
  } catch (const nlohmann::json::exception& e) {
    return file_error(e.what());
  }
  if (!document.is_object()) document = nlohmann::json::object();

  nlohmann::json attachments = nlohmann::json::array();
  const auto listed = document.find("attachments");
  if (listed != document.end() && listed->is_array()) {
    std::uint64_t total = 0;
    for (const auto& element : *listed) {
      const nlohmann::json entry = element.is_object() ? element : nlohmann::json::object();
      const std::string path = text_member(entry, "path", "");
      if (!path_within(path, *folder)) return file_error("refused");
      FileRead file = read_handoff_file(path, *folder, max_handoff_attachment_bytes - total);
      if (file.failure) return file_error(*file.failure);
      total += file.bytes.size();
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.bytes.data()),
                                                file.bytes.size());
      nlohmann::json object = nlohmann::json::object();
      object["base64"] = util::encode_base64(bytes);  // moved in, not copied: it may be large
      object["name"] = text_member(entry, "name", "Anhang");
      attachments.push_back(std::move(object));
    }
  }

  remove_writer_folder(payload.canonical_path, *folder);

  nlohmann::json request = {{"attachments", std::move(attachments)},
                            {"body", text_member(document, "body", "")},
                            {"kind", "compose"},
                            {"subject", text_member(document, "subject", "")}};
  for (const char* key : {"to", "cc", "bcc"}) {
    const auto it = document.find(key);
    request[key] = it != document.end() ? *it : nlohmann::json::array();
  }
  return request;
}

}  // namespace handoff
