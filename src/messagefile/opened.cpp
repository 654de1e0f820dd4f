#include "messagefile/opened.hpp"

#include "util/descriptor.hpp"

#include "messagefile/eml.hpp"
#include "messagefile/msg.hpp"
#include "messagefile/text.hpp"
#include "util/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>

namespace messagefile {
namespace {

// Reads the whole file, at most `limit` bytes. The file is opened without
// blocking so that a pipe or device under a message name cannot hang the
// caller; it may have grown since its size was checked, so more than the
// limit counts as too large.
util::Result<std::string> read_limited(const std::string& path, std::uint64_t limit) {
  util::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return util::Failure{util::os_error_text(errno)};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Failure{util::os_error_text(errno)};
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return util::Failure{"too_large"};
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string file_name_of(const std::string& path) {
  // Trailing slashes and "." components name no file of their own.
  std::string_view view = path;
  for (;;) {
    while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
    if (!view.ends_with("/.")) break;
    view.remove_suffix(1);
  }
  const auto slash = view.rfind('/');
  std::string_view last = slash == std::string_view::npos ? view : view.substr(slash + 1);
  if (last == "." || last == ".." || last == "/") last = {};
  return utf8_lossy(last);
}

util::Result<nlohmann::json> import_opened_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return util::Failure{util::os_error_text(errno)};
  if (static_cast<std::uint64_t>(info.st_size) > max_opened_file_size) return util::Failure{"too_large"};
  auto bytes = read_limited(path, max_opened_file_size);
  if (!bytes) return util::Failure{bytes.failure()};

  const std::string name = file_name_of(path);
  const std::string lower = util::ascii_lower(name);
  if (lower.size() < 4) return util::Failure{"unknown"};
  const std::string_view suffix = std::string_view(lower).substr(lower.size() - 4);
  if (suffix == ".eml" || suffix == ".msg") {
    auto message = suffix == ".eml" ? read_eml(as_bytes(bytes.value())) : read_msg(as_bytes(bytes.value()));
    if (!message) return util::Failure{message.failure()};
    return nlohmann::json{{"kind", "message"}, {"message", std::move(message.value())}, {"name", name}};
  }
  if (suffix == ".ics" || suffix == ".vcf") {
    return nlohmann::json{
        {"kind", suffix == ".ics" ? "calendar" : "contacts"}, {"name", name}, {"text", utf8_lossy(bytes.value())}};
  }
  return util::Failure{"unknown"};
}

}  // namespace messagefile
