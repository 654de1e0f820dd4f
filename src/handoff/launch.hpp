#pragma once
// Launch arguments of this or a later start turned into requests for the
// page: compose requests from mailto: links and hand-offs ("--mapi" and a
// payload file), message, calendar and contact requests from opened files,
// and "file_error" requests for files and hand-offs that could not be read.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace handoff {

enum class LaunchKind { mailto, file, mapi, other };

// One classified argument: mailto: the whole argument; file: the path;
// mapi: the argument after "--mapi".
struct LaunchArg {
  LaunchKind kind;
  std::string text;
};

// The recognised arguments in their order. "--mapi" takes the argument
// after it whatever it is (and is dropped when it comes last); arguments
// beginning "mailto:" in any case are links; arguments ending in ".eml",
// ".msg", ".ics" or ".vcf" in any case are files (a leading "file://" cut
// off); everything else (the program path, "--minimized") is left out.
std::vector<LaunchArg> classify_launch_args(const std::vector<std::string>& args);

// The request for one argument, or nothing (a link that is no mailto: URL,
// an argument of kind other). Files and hand-offs always give a request.
std::optional<nlohmann::json> build_launch_request(const LaunchArg& arg, const std::string& temp_folder);

// The temporary folder: TMPDIR when set and not empty, else "/tmp".
std::string temp_folder();

// One request per recognised argument, in argument order, for the caller to
// queue on the page's event queue. Files are read on the calling thread.
std::vector<nlohmann::json> parse_launch_args(const std::vector<std::string>& args);

}  // namespace handoff
