#pragma once
// Where a download of the page is saved: a name made safe for any file
// system from the name the web view proposes, made unique in the download
// folder without ever choosing a name that is taken.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace downloads {

// The last component of the proposed name (after the last "/" or "\"),
// invalid UTF-8 replaced, control characters and < > : " | ? * turned into
// "_", white space and "." trimmed from both ends; an empty name and a
// reserved device name (CON, PRN, AUX, NUL, COMx, LPTx as the stem) get the
// prefix "Anhang-". A name longer than 237 bytes is cut at a character's end
// before its extension (an extension of more than 32 bytes goes with the
// cut), so that a number " (9999)" and the web view's ".wkdownload" of an
// unfinished download still fit the 255 bytes a file system allows.
std::string safe_file_name(std::string_view proposed);

// "report.pdf" and 2 give "report (2).pdf": the name is split at its last
// "." (a name without one, or whose only one is its first character, has no
// extension).
std::string numbered_name(std::string_view name, unsigned number);

// Reserves the name in the folder and yields its path: the folder joined
// with the name, else the first of "base (2).ext" to "base (9999).ext",
// whichever is created first as a new empty file (an existing entry, also a
// dangling link, is never chosen or replaced), so that two downloads at the
// same moment never get one path. None when all of them are taken or the
// folder refuses new files.
std::optional<std::filesystem::path> reserve_path(const std::filesystem::path& folder, std::string_view name);

// The folder downloads go to: `desktop_folder` (the desktop's download
// folder of the XDG user directories; null or relative when the user has
// none), else "Downloads" in `home`; made (with its parents) when missing.
// None when it is not a folder and cannot be made one.
std::optional<std::filesystem::path> download_folder_of(const char* desktop_folder, const std::filesystem::path& home);

// download_folder_of with the desktop's download folder and home folder.
std::optional<std::filesystem::path> download_folder();

}  // namespace downloads
