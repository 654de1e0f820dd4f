/*
 * Turns start arguments into JSON requests in two steps: classify_launch_args sorts the raw
 * strings by their form alone, without touching the file system, and build_launch_request then
 * parses the link or reads the file behind each. parse_launch_args runs both and keeps the results
 * in argument order.
 */
#include "handoff/launch.hpp"

#include "handoff/mailto.hpp"
#include "handoff/mapi.hpp"
#include "messagefile/opened.hpp"
#include "util/text.hpp"

#include <cstdlib>
#include <string_view>

namespace handoff {

std::vector<LaunchArg> classify_launch_args(const std::vector<std::string>& args) {
  std::vector<LaunchArg> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--mapi") {
      if (i + 1 == args.size()) break;
      // Takes the payload path along and steps over it, so a payload named x.eml is not opened a
      // second time as a file.
      out.push_back({LaunchKind::mapi, args[++i]});
      continue;
    }
    const std::string lower = util::ascii_lower(arg);
    // Checked before the file suffixes, so a link that happens to end in ".eml" stays a link.
    if (lower.starts_with("mailto:")) {
      out.push_back({LaunchKind::mailto, arg});
      continue;
    }
    for (const std::string_view suffix : {".eml", ".msg", ".ics", ".vcf"}) {
      if (lower.ends_with(suffix)) {
        std::string path = arg;
        if (path.starts_with("file://")) path.erase(0, 7);
        out.push_back({LaunchKind::file, std::move(path)});
        break;
      }
    }
  }
  return out;
}

std::optional<nlohmann::json> build_launch_request(const LaunchArg& arg, const std::string& temp_folder) {
  switch (arg.kind) {
    case LaunchKind::mailto:
      return compose_from_mailto(arg.text);
    case LaunchKind::mapi:
      return mapi_request(arg.text, temp_folder);
    case LaunchKind::file: {
      auto opened = messagefile::import_opened_file(arg.text);
      if (!opened) return nlohmann::json{{"kind", "file_error"}, {"reason", opened.failure()}};
      return std::move(opened.value());
    }
    // classify_launch_args never gives this kind.
    case LaunchKind::other:
      break;
  }
  return std::nullopt;
}

std::string temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? std::string(tmpdir) : std::string("/tmp");
}

std::vector<nlohmann::json> parse_launch_args(const std::vector<std::string>& args) {
  std::vector<nlohmann::json> requests;
  const std::string folder = temp_folder();
  for (const LaunchArg& arg : classify_launch_args(args)) {
    // An argument that gives nothing leaves no gap, such as a link whose port is above 65535.
    if (auto request = build_launch_request(arg, folder)) requests.push_back(std::move(*request));
  }
  return requests;
}

}  // namespace handoff
