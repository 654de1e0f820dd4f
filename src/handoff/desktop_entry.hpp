#pragma once
// The desktop entry that a self-contained application image keeps for
// itself in the user's applications folder, so that the desktop can start
// it for mailto: links and message files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace handoff {

inline constexpr std::string_view desktop_entry_name = "quelmar-mail.desktop";
inline constexpr std::string_view own_entry_marker = "X-Quelmar-AppImage=true";

// The entry for an image at the path; nothing when the path holds a control
// character and so cannot stand in an Exec line.
std::optional<std::string> desktop_entry_text(std::string_view image_path);

// "applications" in XDG_DATA_HOME (when absolute), else in
// $HOME/.local/share; nothing without either.
std::optional<std::filesystem::path> applications_folder();

// Writes, rewrites or removes the program's own entry to match how it runs
// now: run from an application image (util::this_image) the entry points at
// the image (a missing entry is only created when `create_missing`),
// otherwise an own entry is removed.
// Entries without the marker line are never touched. Gives the failure text
// of the step that failed.
std::optional<std::string> ensure_desktop_entry(bool create_missing);

}  // namespace handoff
