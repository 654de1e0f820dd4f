/*
 * Checks a file's size, reads it whole and lets the last four characters of its cleaned-up name
 * decide what becomes of the bytes. Messages go through read_eml or read_msg and come back as an
 * object, while calendar and contact files are passed on as text without being parsed.
 */
#include "messagefile/opened.hpp"

#include "util/descriptor.hpp"
#include "util/file.hpp"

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

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string file_name_of(const std::string& path) {
  // Trailing slashes and "." components name no file of their own.
  std::string_view view = path;
  // Removing a dot can expose another slash, so both steps repeat: "/a/b/./" becomes "/a/b/.",
  // then "/a/b/", then "/a/b". A lone "/" is kept, which ends the loop for the root.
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
  // The limit is passed again because the file may grow between the query and the read.
  auto bytes = util::read_file(path, max_opened_file_size);
  if (!bytes) return util::Failure{bytes.failure()};

  const std::string name = file_name_of(path);
  const std::string lower = util::ascii_lower(name);
  // Without this check, size() - 4 would wrap around for a shorter name and substr would throw.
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
