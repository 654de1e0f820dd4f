#pragma once
// The application context the program is built from: identity, the desktop
// layer's configuration and permission tables, the window icon and the page's
// files. Everything is compiled in; nothing is read from disk.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/version.hpp"

namespace web {

inline constexpr std::string_view product_name = "Quelmar Mail";
inline constexpr std::string_view program_name = "quelmar-mail";
inline constexpr std::string_view version = util::program_version;
inline constexpr std::string_view identifier = "com.quelmar.mail";
inline constexpr std::string_view description = "Quelmar Mail fuer Windows, macOS und Linux";

// One permission of a plugin command set: an "allow-" or "deny-" entry with the
// URL patterns it covers (empty for commands without a scope).
struct Permission {
  std::string name;
  std::vector<std::string> scope;
};

struct PermissionSet {
  std::string plugin;
  std::vector<std::string> default_set;  // names of the permissions granted by default
  std::vector<Permission> permissions;
};

struct AppContext {
  std::string product_name;
  std::string program_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<std::string> capabilities;   // enabled capability references
  nlohmann::json plugin_settings;          // per plugin name
  std::vector<PermissionSet> permissions;  // core modules and plugins
  std::span<const unsigned char> window_icon_png;
};

// Builds the context. Large; the caller runs it on a thread with a big stack.
AppContext generated_context();

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string mime;
};

// The file stored under key (exact, case-sensitive), decompressed anew on
// every call; nothing when the table has no such file or it does not inflate
// to its recorded size.
std::optional<Asset> lookup_asset(std::string_view key);

// The desktop layer's asset resolver: the exact key, else the key followed by
// ".html", else "/index.html". Gives the key it found with the file.
struct ResolvedAsset {
  std::string key;
  Asset asset;
};
std::optional<ResolvedAsset> resolve_asset(std::string_view key);

// Every key of the asset table, in table order.
std::vector<std::string> asset_keys();

// Whether the opener's permission table lets the page open this address.
bool opener_allows(const AppContext& context, std::string_view url);

}  // namespace web
