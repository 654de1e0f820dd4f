#pragma once
// The search of this computer for other mail programs' signatures, filter
// rules and tags (Outlook, Thunderbird profiles, Apple Mail). Only reads.

#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace importers {

struct ScanPlaces {
  std::optional<std::filesystem::path> appdata;
  std::optional<std::filesystem::path> home;
};

// APPDATA and HOME; a variable that is unset, empty or no UTF-8 gives no
// place.
ScanPlaces scan_places();

// The import sources {"app","categories","rules","signatures"} found, in the
// order Outlook, the Thunderbird profiles (their roots in a fixed order,
// each listed as the file system lists it), Apple Mail; sources with nothing
// to offer are left out.
std::vector<nlohmann::json> scan_mail_clients(const ScanPlaces& places);

}  // namespace importers
