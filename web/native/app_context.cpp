/*
 * Builds the application context from compiled-in values and serves the embedded page files. An
 * asset request runs from resolve_asset through lookup_asset to a binary search of the table and a
 * Brotli decompression, with no cache between calls. The URL check reads back the scope that
 * generated_context put into the opener's permissions, so both must agree on the plugin and
 * permission names.
 */
#include "web/native/app_context.hpp"

#include "web/native/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#ifndef QUELMAR_UPDATER_PUBKEY
#error "QUELMAR_UPDATER_PUBKEY must be set by the build"
#endif

namespace web {
namespace {

// Relies on the table being in byte order of its paths. lower_bound yields the first path not less
// than the key, so "/index" can land on "/index.html"; the equality test turns that into null.
const AssetEntry* find_entry(std::string_view key) {
  const auto it =
      std::lower_bound(asset_table.begin(), asset_table.end(), key,
                       [](const AssetEntry& e, std::string_view k) { return std::string_view(e.path) < k; });
  if (it == asset_table.end() || std::string_view(it->path) != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> inflate(const AssetEntry& entry) {
  std::vector<std::uint8_t> plain(entry.plain_size);
  size_t size = plain.size();
  const auto result = BrotliDecoderDecompress(entry.brotli_size, entry.brotli, &size, plain.data());
  // size goes in as the buffer's capacity and comes back as the bytes written. Longer data fails
  // to decode; shorter data decodes successfully and is caught only by the size comparison.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) return std::nullopt;
  return plain;
}

// Command permissions of a plugin: an "allow-" and a "deny-" entry per command.
PermissionSet command_set(std::string plugin, std::vector<std::string> commands, std::vector<std::string> defaults) {
  PermissionSet set{std::move(plugin), {}, {}};
  for (const auto& command : commands) {
    set.permissions.push_back({"allow-" + command, {}});
    set.permissions.push_back({"deny-" + command, {}});
  }
  // Defaults are kept as names only and are not checked against commands, so a misspelt one would
  // name no permission.
  for (auto& d : defaults) set.default_set.push_back("allow-" + d);
  return set;
}

bool matches_pattern(std::string_view pattern, std::string_view url) {
  // Patterns are a fixed prefix followed by "*".
  if (!pattern.empty() && pattern.back() == '*') {
    // substr clips to the url's length, so a url shorter than the prefix compares unequal instead
    // of throwing. For "tel:*" the first four characters must be exactly "tel:", in lower case.
    return url.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
  }
  return pattern == url;
}

}  // namespace

AppContext generated_context() {
  AppContext context;
  context.product_name = std::string(product_name);
  context.program_name = std::string(program_name);
  context.version = std::string(version);
  context.identifier = std::string(identifier);
  context.description = std::string(description);
  context.capabilities = {"main"};
  context.plugin_settings = {
      {"deep-link", {{"mobile", nlohmann::json::array({{{"scheme", {"mailto"}}}})}}},
      {"updater",
       {{"pubkey", QUELMAR_UPDATER_PUBKEY}, {"requireSignedVersion", true}, {"windows", {{"installMode", "passive"}}}}},
  };
  for (const char* core : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
    context.permissions.push_back(command_set(std::string("core:") + core, {"default"}, {"default"}));
  }
  context.permissions.push_back(
      command_set("autostart", {"enable", "disable", "is-enabled"}, {"enable", "disable", "is-enabled"}));
  context.permissions.push_back(command_set("updater", {"check", "download", "install", "download-and-install"},
                                            {"check", "download", "install", "download-and-install"}));
  // open-path gets its two entries like the others but stays out of the default set.
  PermissionSet opener =
      command_set("opener", {"open-url", "open-path", "reveal-item-in-dir"}, {"open-url", "reveal-item-in-dir"});
  for (auto& permission : opener.permissions) {
    if (permission.name == "allow-open-url") {
      permission.scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    }
  }
  context.permissions.push_back(std::move(opener));
  // Copies only the view, so all contexts refer to the same embedded bytes.
  context.window_icon_png = window_icon_png;
  return context;
}

std::optional<Asset> lookup_asset(std::string_view key) {
  const AssetEntry* entry = find_entry(key);
  if (entry == nullptr) return std::nullopt;
  auto plain = inflate(*entry);
  if (!plain) return std::nullopt;
  return Asset{std::move(*plain), entry->mime};
}

std::optional<ResolvedAsset> resolve_asset(std::string_view key) {
  // A file that fails to inflate falls through like a missing one. The key "/" is tried as "/",
  // "/.html" and then "/index.html".
  for (std::string candidate : {std::string(key), std::string(key) + ".html", std::string("/index.html")}) {
    if (auto asset = lookup_asset(candidate)) return ResolvedAsset{candidate, std::move(*asset)};
  }
  return std::nullopt;
}

std::vector<std::string> asset_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : asset_table) keys.emplace_back(entry.path);
  return keys;
}

// The first matching pattern decides. Without an opener set, an allow-open-url entry or a pattern
// in its scope, the answer is false.
bool opener_allows(const AppContext& context, std::string_view url) {
  for (const auto& set : context.permissions) {
    if (set.plugin != "opener") continue;
    for (const auto& permission : set.permissions) {
      if (permission.name != "allow-open-url") continue;
      for (const auto& pattern : permission.scope) {
        if (matches_pattern(pattern, url)) return true;
      }
    }
  }
  return false;
}

}  // namespace web
