/*
 * Looks in fixed folders below two base paths for other mail programs' data and gathers what it
 * finds as JSON import sources. scan_mail_clients passes one vector through the add_ helpers, and
 * each helper appends only when its source has something to show, so the order of the calls is the
 * order of the result. The folder loops take error codes, so a folder that is missing or cannot be
 * listed ends its own loop and the search goes on with the next place.
 */
#include "importers/scan.hpp"

#include <string>
#include <system_error>

#include "importers/apple.hpp"
#include "importers/signatures.hpp"
#include "importers/thunderbird.hpp"
#include "util/environment.hpp"
#include "util/text.hpp"

namespace importers {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> place(const char* variable) {
  const std::optional<std::string> value = util::environment_value(variable);
  if (!value || !util::valid_utf8(*value)) return std::nullopt;
  return fs::path(*value);
}

// A const lookup in nlohmann::json requires the key to exist, so a source passed here must carry
// all three lists, even when they are empty.
bool offers_something(const nlohmann::json& source) {
  for (const char* list : {"signatures", "rules", "categories"}) {
    if (!source[list].empty()) return true;
  }
  return false;
}

void add_outlook(const fs::path& appdata, std::vector<nlohmann::json>& sources) {
  std::vector<nlohmann::json> signatures = import_signature_files(appdata / "Microsoft" / "Signatures");
  if (signatures.empty()) return;
  sort_signatures(signatures);
  sources.push_back({{"app", "outlook"},
                     {"categories", nlohmann::json::array()},
                     {"rules", nlohmann::json::array()},
                     {"signatures", std::move(signatures)}});
}

void add_thunderbird_profiles(const fs::path& root, std::vector<nlohmann::json>& sources) {
  std::error_code error;
  fs::directory_iterator entries(root, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code exists_error;
    // Only an entry that holds prefs.js counts as a profile; stray files and other folders under
    // the root are passed over.
    if (!fs::exists(entries->path() / "prefs.js", exists_error)) continue;
    nlohmann::json source = import_thunderbird(entries->path());
    if (offers_something(source)) sources.push_back(std::move(source));
  }
}

void add_apple(const fs::path& home, std::vector<nlohmann::json>& sources) {
  std::error_code error;
  fs::directory_iterator entries(home / "Library" / "Mail", error);
  std::optional<fs::path> newest;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path name = entries->path().filename();
    // Names compare byte by byte, so "V9" comes after "V10".
    if (name.string().starts_with('V') && (!newest || newest->filename().string() < name.string())) {
      newest = entries->path();
    }
  }
  if (!newest) return;
  nlohmann::json source = import_apple(*newest);
  // Signatures and rules alone decide here, while offers_something also counts categories.
  if (!source["signatures"].empty() || !source["rules"].empty()) sources.push_back(std::move(source));
}

}  // namespace

ScanPlaces scan_places() { return {place("APPDATA"), place("HOME")}; }

std::vector<nlohmann::json> scan_mail_clients(const ScanPlaces& places) {
  std::vector<nlohmann::json> sources;
  if (places.appdata) add_outlook(*places.appdata, sources);
  std::vector<fs::path> roots;
  if (places.appdata) roots.push_back(*places.appdata / "Thunderbird" / "Profiles");
  if (places.home) {
    roots.push_back(*places.home / "Library" / "Thunderbird" / "Profiles");
    roots.push_back(*places.home / ".thunderbird");
    roots.push_back(*places.home / "snap" / "thunderbird" / "common" / ".thunderbird");
  }
  for (const fs::path& root : roots) add_thunderbird_profiles(root, sources);
  if (places.home) add_apple(*places.home, sources);
  return sources;
}

}  // namespace importers
