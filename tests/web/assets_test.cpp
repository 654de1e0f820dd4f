/*
 * Compares the compiled-in asset table with the bundle directory of the source tree, by name in
 * both directions and then byte for byte, and goes on to the lookup rules and the generated
 * context. The bundle has to be present at run time and match the one the table was built from.
 * The opener cases run against the context's real permission table, so a changed pattern shows up
 * here.
 */
#include "util/version.hpp"
#include "web/native/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line endings untouched. A file that cannot be opened reads as an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path dist = fs::path(QUELMAR_SOURCE_DIR) / "web" / "dist";

TEST(AssetTable, EveryFileOfTheBundleInflatesToTheSameBytes) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    // generic_string gives forward slashes on every platform, so assets/a.js below dist becomes
    // "/assets/a.js", the form the table's keys have.
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), dist).generic_string());
  }
  const auto keys = web::asset_keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), on_disk);
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto asset = web::lookup_asset(key);
    ASSERT_TRUE(asset.has_value());
    // The leading slash has to go, because joining dist with an absolute path would discard dist.
    EXPECT_EQ(asset->bytes, read_file(dist / key.substr(1)));
  }
}

TEST(AssetTable, BundleHasTheEntryDocumentScriptStyleAndLicences) {
  const auto keys = web::asset_keys();
  auto count = [&](std::string_view prefix, std::string_view suffix) {
    return std::count_if(keys.begin(), keys.end(),
                         [&](const std::string& k) { return k.starts_with(prefix) && k.ends_with(suffix); });
  };
  // An empty suffix matches everything, so this counts all keys beginning with "/index.html"; an
  // additional "/index.html.map" would make it fail.
  EXPECT_EQ(count("/index.html", ""), 1);
  EXPECT_GE(count("/assets/", ".js"), 1);
  EXPECT_EQ(count("/assets/", ".css"), 1);
  EXPECT_EQ(web::lookup_asset("/index.html")->mime, "text/html");
  const auto licences = web::lookup_asset("/licenses.txt");
  ASSERT_TRUE(licences.has_value());
  EXPECT_EQ(licences->mime, "text/plain");
}

TEST(AssetTable, LookupIsExactResolverFallsBack) {
  EXPECT_FALSE(web::lookup_asset("/INDEX.HTML").has_value());
  EXPECT_FALSE(web::lookup_asset("index.html").has_value());
  EXPECT_FALSE(web::lookup_asset("/index").has_value());
  EXPECT_EQ(web::resolve_asset("/index")->key, "/index.html");         // key + ".html"
  EXPECT_EQ(web::resolve_asset("/Licenses.txt")->key, "/index.html");  // last resort
  EXPECT_EQ(web::resolve_asset("/index.html")->key, "/index.html");
}

TEST(AppContext, IdentityPluginsAndOpenerScope) {
  const web::AppContext context = web::generated_context();
  EXPECT_EQ(context.identifier, "com.quelmar.mail");
  EXPECT_EQ(context.version, util::program_version);
  EXPECT_EQ(context.capabilities, std::vector<std::string>{"main"});
  const std::string key = context.plugin_settings["updater"]["pubkey"];
  EXPECT_EQ(key.size(), 152u);
  EXPECT_TRUE(context.plugin_settings["updater"]["requireSignedVersion"].get<bool>());
  EXPECT_EQ(context.plugin_settings["deep-link"]["mobile"][0]["scheme"][0], "mailto");
  EXPECT_FALSE(context.window_icon_png.empty());
  for (const char* allowed : {"https://example.org/x", "http://a", "mailto:a@b.de", "tel:+4930"}) {
    EXPECT_TRUE(web::opener_allows(context, allowed)) << allowed;
  }
  for (const char* refused :
       {"file:///etc/passwd", "javascript:alert(1)", "quelmar://localhost/x", "httpx://a", "smb://host/share", ""}) {
    EXPECT_FALSE(web::opener_allows(context, refused)) << refused;
  }
}

}  // namespace
