#include "downloads/file_name.hpp"

#include <glib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/text.hpp"
#include "util/unicode.hpp"

namespace downloads {
namespace {

bool replaced(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

bool reserved_stem(std::string_view name) {
  const std::string stem = [&] {
    std::string upper(name.substr(0, name.find('.')));
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  }();
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"));
}

// File systems take names of at most 255 bytes, and the web view writes a
// download under its name followed by ".wkdownload" until it is complete; a
// long name is shortened so that both still fit with the number of a taken
// name (" (9999)"): its stem is cut at a character's end, the extension kept
// unless it is long itself.
constexpr std::size_t longest_name = 255 - 11 - 7;
constexpr std::size_t longest_kept_extension = 32;

std::string shortened(std::string name) {
  if (name.size() <= longest_name) return name;
  const std::size_t dot = name.rfind('.');
  const bool keep_extension = dot != std::string::npos && dot > 0 && name.size() - dot <= longest_kept_extension;
  const std::string extension = keep_extension ? name.substr(dot) : std::string();
  const std::string_view stem = std::string_view(name).substr(0, keep_extension ? dot : name.size());
  const std::string_view cut = util::unicode_trim(util::utf8_prefix(stem, longest_name - extension.size()), ".");
  return std::string(cut) + extension;
}

enum class Reserved { yes, taken, refused };

// Creates the file only when no entry of that name exists, in one step.
Reserved reserve(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return Reserved::yes;
  }
  return errno == EEXIST ? Reserved::taken : Reserved::refused;
}

}  // namespace

std::string safe_file_name(std::string_view proposed) {
  const std::string text = util::utf8_lossy(proposed);
  std::string_view name = text;
  // The last path component: trailing "/" and "." components do not count,
  // a trailing ".." leaves none.
  while (true) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name == "." || name.ends_with("/.")) {
      name.remove_suffix(1);
      continue;
    }
    break;
  }
  name = name.substr(name.find_last_of('/') == std::string_view::npos ? 0 : name.find_last_of('/') + 1);
  if (name == "..") name = {};
  name = name.substr(name.find_last_of('\\') == std::string_view::npos ? 0 : name.find_last_of('\\') + 1);

  std::string clean;
  clean.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      clean += '_';
      ++i;
    } else {
      clean += replaced(c) ? '_' : static_cast<char>(c);
    }
  }
  const std::string trimmed(util::unicode_trim(clean, "."));
  if (trimmed.empty() || reserved_stem(trimmed)) return shortened("Anhang-" + trimmed);
  return shortened(trimmed);
}

std::string numbered_name(std::string_view name, unsigned number) {
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string_view base = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
  return std::string(base) + " (" + std::to_string(number) + ")" + std::string(extension);
}

std::optional<std::filesystem::path> reserve_path(const std::filesystem::path& folder, std::string_view name) {
  for (unsigned n = 1; n <= 9999; ++n) {
    std::filesystem::path candidate = folder / (n == 1 ? std::string(name) : numbered_name(name, n));
    switch (reserve(candidate)) {
      case Reserved::yes:
        return candidate;
      case Reserved::taken:
        break;
      case Reserved::refused:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> download_folder_of(const char* desktop_folder, const std::filesystem::path& home) {
  std::filesystem::path folder;
  if (desktop_folder != nullptr && desktop_folder[0] == '/') {
    folder = desktop_folder;
  } else {
    if (!home.is_absolute()) return std::nullopt;
    folder = home / "Downloads";
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> download_folder() {
  return download_folder_of(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

}  // namespace downloads
