/*
 * Keeps one desktop entry in step with the application image the process runs from.
 * ensure_desktop_entry looks up the present entry and the image path first, then leaves the file,
 * removes it or writes new text from desktop_entry_text. Whose file it is depends on the marker
 * line alone, which desktop_entry_text puts at the end of its text. After a change the desktop's
 * type database is refreshed.
 */
#include "handoff/desktop_entry.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "util/environment.hpp"
#include "util/file.hpp"
#include "util/text.hpp"

extern char** environ;

namespace handoff {
namespace fs = std::filesystem;
namespace {

bool control_char(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Decodes one UTF-8 sequence at `i` (already validated), advancing `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  // The lead byte tells how many continuation bytes follow, each adding six bits. For 0xC3 0xBC,
  // extra is 1 and c starts as 0x03; then (0x03 << 6) | 0x3C gives 0xFC.
  int extra = b0 < 0x80 ? 0 : b0 < 0xe0 ? 1 : b0 < 0xf0 ? 2 : 3;
  char32_t c = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1f) : extra == 2 ? (b0 & 0x0f) : (b0 & 0x07);
  ++i;
  for (; extra > 0; --extra, ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3f);
  return c;
}

// The Exec argument for the path: quoted for the Exec line, then escaped as
// a string value of the entry file.
std::optional<std::string> quoted_exec_path(std::string_view path) {
  std::string out = "\"";
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t start = i;
    // Tested per code point, not per byte: 0x85 is a control as U+0085 but also an ordinary
    // continuation byte inside other characters.
    if (control_char(next_code_point(path, i))) return std::nullopt;
    const std::string_view one = path.substr(start, i - start);
    if (one == "\"" || one == "$" || one == "`") {
      // Two layers of escaping: the file gets \\$, which string unescaping turns into \$ and Exec
      // unquoting into $.
      out += "\\\\";
      out += one;
    } else if (one == "\\") {
      // Both layers double a backslash, so one becomes four in the file.
      out += "\\\\\\\\";
    } else if (one == "%") {
      // A lone % would start a field code, like the %U at the end of the Exec line.
      out += "%%";
    } else {
      out += one;
    }
  }
  return out + "\"";
}

// Unreadable and non-UTF-8 files give the same empty result as a missing one; ensure_desktop_entry
// tells them apart with a separate probe.
std::optional<std::string> read_text(const fs::path& file) {
  util::Result<std::string> text = util::read_file(file.string());
  if (!text || !util::valid_utf8(*text)) return std::nullopt;
  return std::move(text).value();
}

// The image this process runs from; APPIMAGE naming another file counts as none.
std::optional<std::string> image_path() {
  const std::optional<fs::path> image = util::this_image();
  if (!image) return std::nullopt;
  std::string path = image->string();
  if (!util::valid_utf8(path)) return std::nullopt;
  return path;
}

bool has_marker(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (util::ascii_trim(text.substr(start, end - start)) == own_entry_marker) return true;
    start = end + 1;
  }
  return false;
}

// Runs update-desktop-database on the folder, output discarded, and waits.
void refresh_database(const fs::path& folder) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "update-desktop-database";
  std::string argument = folder.string();
  std::vector<char*> argv{program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int rc = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A desktop without the tool is no failure: the entry itself is already in place or removed.
  if (rc != 0) return;
  int status = 0;
  // Reaps the child so that no zombie stays; a wait interrupted by a signal starts again. The exit
  // status is ignored.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string failure(std::string_view step, const std::error_code& error) {
  return std::string(step) + ": " + error.message();
}

}  // namespace

// ensure_desktop_entry compares this text with the file as a whole, so changing any line here
// makes it rewrite existing own entries.
std::optional<std::string> desktop_entry_text(std::string_view image) {
  if (!util::valid_utf8(image)) return std::nullopt;
  std::optional<std::string> exec = quoted_exec_path(image);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quelmar Mail\n"
         "Comment=E-Mail, Kalender und Kontakte\n"
         "Exec=" +
         *exec +
         " %U\n"
         "Icon=quelmar-mail\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/mailto;message/rfc822;application/vnd.ms-outlook;text/calendar;text/vcard;\n"
         "StartupWMClass=quelmar-mail\n" +
         std::string(own_entry_marker) + "\n";
}

std::optional<fs::path> applications_folder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return fs::path(data) / "applications";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return fs::path(home) / ".local/share" / "applications";
}

std::optional<std::string> ensure_desktop_entry(bool create_missing) {
  const std::optional<fs::path> folder = applications_folder();
  if (!folder) return std::nullopt;
  const fs::path entry = *folder / desktop_entry_name;
  const std::optional<std::string> current = read_text(entry);
  const std::optional<std::string> image = image_path();
  // A file that is there but cannot be read as text shows no marker: it is
  // someone else's and stays as it is.
  std::error_code probe;
  if (!current && fs::symlink_status(entry, probe).type() != fs::file_type::not_found) return std::nullopt;

  std::optional<std::string> wanted;
  if (current) {
    if (!has_marker(*current)) return std::nullopt;
    if (!image) {
      std::error_code error;
      fs::remove(entry, error);
      if (error) return failure("Eintrag entfernen", error);
      refresh_database(*folder);
      return std::nullopt;
    }
    wanted = desktop_entry_text(*image);
    // Equal text ends here, so an unchanged entry costs no write and no database refresh.
    if (!wanted || *wanted == *current) return std::nullopt;
  } else {
    if (!image) return std::nullopt;
    wanted = desktop_entry_text(*image);
    if (!wanted || !create_missing) return std::nullopt;
  }

  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return failure("Ordner anlegen", error);
  // In the same folder, so the rename stays on one file system and swaps the entry in whole; a
  // reader never sees half a file.
  const fs::path temporary = *folder / ("." + std::string(desktop_entry_name) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << *wanted;
    // Pushes buffered bytes out before the check, so that a full disk shows up here and the old
    // entry is not replaced.
    out.flush();
    if (!out) return "Eintrag schreiben: " + temporary.string();
  }
  fs::rename(temporary, entry, error);
  if (error) return failure("Eintrag ersetzen", error);
  refresh_database(*folder);
  return std::nullopt;
}

}  // namespace handoff
